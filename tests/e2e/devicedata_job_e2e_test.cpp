// The device-data job end to end: a device writer over a real termios port
// on a pseudo-terminal reads a simulated device's identity and programming
// data into the containers and saves them as a device-data file; a second
// writer loads that file and writes it to a fresh simulated device, which
// then reads back the same data. Cancel inside and outside the record loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "devicelink/NRAXml.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimFiles.h"
#include "devicesim/SimKlen.h"
#include "devicesim/SimProgData.h"
#include "platform/Cp1251.h"
#include "platform/IniFile.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/TimeLapseClock.h"

namespace fs = std::filesystem;

namespace {

const std::string kCancel = "Операцията отказана от потребителя!";
const std::string kAllDates = "2000-01-01T00:00:00 2099-12-31T23:59:59 ";

std::string W(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

// The names of the files in dir, sorted.
std::vector<std::string> FilesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the caller sees of one job.
struct Outcome {
    int done = 0;
    std::vector<std::string> errors;
    std::vector<std::string> statusTexts;  // StatusText at each progress event
    std::int32_t stepNo = 0;
    std::int32_t totalSteps = 0;
    std::string fileName;  // the writer's FileName at its end
};

enum Kind : unsigned {
    kInfo = 1,
    kAdv = 2,
    kPay = 4,
    kDeps = 8,
    kOps = 16,
    kBool = 32,
    kPlues = 64,
    kCusts = 128,
    kJournal = 256,
};

class DeviceDataJobE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }

    // clock: the link's clock (null: the real one).
    TFDDataWriterRS* MakeWriter(SimHarness& sim, std::uint8_t mode, const std::string& file, unsigned kinds,
                                platform::IClock* clock = nullptr) {
        auto* w = new TFDDataWriterRS(std::make_unique<TFDComm>(sim.Path(), 0, nullptr, clock), mode, file, &d, &ui);
        if (kinds & kInfo) w->AddData(std::make_unique<TFDD_Info>());
        if (kinds & kAdv) w->AddData(std::make_unique<TFDD_AdvLines>());
        if (kinds & kPay) w->AddData(std::make_unique<TFDD_PayTypes>());
        if (kinds & kDeps) w->AddData(std::make_unique<TFDD_SubGroups>());
        if (kinds & kOps) w->AddData(std::make_unique<TFDD_Operators>());
        if (kinds & kBool) w->AddData(std::make_unique<TFDD_BoolParams>());
        if (kinds & kPlues) w->AddData(std::make_unique<TFDD_Plues>());
        if (kinds & kCusts) w->AddData(std::make_unique<TFDD_Customers>());
        if (kinds & kJournal) w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, kAllDates));
        return w;
    }

    // Runs the writer to its end. onProgress may cancel; atEnd looks at the
    // containers while the writer still exists (in its last event).
    Outcome Run(TFDDataWriterRS* w, std::function<void(TFDDataWriter*)> onProgress = {},
                std::function<void(TFDDataWriter*)> atEnd = {}) {
        Outcome out;
        w->OnProgress = [&](TFDDataWriter* s) {
            out.statusTexts.push_back(s->StatusText);
            if (onProgress) onProgress(s);
        };
        auto finish = [&](TFDDataWriter* s) {
            out.stepNo = s->StepNo;
            out.totalSteps = s->TotalSteps;
            out.fileName = s->FileName;
            if (atEnd) atEnd(s);
        };
        w->OnDone = [&](TFDDataWriter* s) {
            ++out.done;
            finish(s);
        };
        w->OnError = [&](TFDDataWriter* s) {
            out.errors.push_back(s->ErrorText);
            finish(s);
        };
        w->Start();
        EXPECT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(180))) << "the job did not end";
        EXPECT_EQ(out.done + static_cast<int>(out.errors.size()), 1);
        return out;
    }

    TestDispatcher d;
    ScriptedUi ui{&d};
};

// The sections of two device-data files that must agree after a device was
// written from one and read back into the other.
void ExpectSameSections(const std::string& fileA, const std::string& fileB, const std::vector<std::string>& sections) {
    platform::IniFile a, b;
    a.LoadFromFile(fileA);
    b.LoadFromFile(fileB);
    for (const auto& s : sections) {
        ASSERT_TRUE(a.SectionExists(s)) << s;
        const auto keys = a.Keys(s);
        EXPECT_EQ(keys, b.Keys(s)) << s;
        for (const auto& k : keys) EXPECT_EQ(a.ReadString(s, k, "?"), b.ReadString(s, k, "?")) << s << " " << k;
    }
}

// The ten header lines of the document a device received in "n_2snd".
TNRA_Lines WrittenHeaderLines(SimHarness& sim) {
    auto xml = sim->Module<fdsim::SimFiles>().Value("n_2snd", "ROWS");
    EXPECT_TRUE(xml.has_value()) << "no header-lines document was written";
    TNRA_Lines lines;
    if (xml) TNRA_Xml::LoadAdvLines(platform::Cp1251ToUtf8(*xml), lines);
    return lines;
}

// ---- a cash register of the binary protocol ----

// A register with 30 PLU places (the read visits every place) and data of
// its own in every kind, so that a fresh register differs from it.
void PrepareEcr(SimHarness& sim, bool own) {
    auto& bin = sim->Module<fdsim::SimBinary>();
    bin.SetAnswer(0x3C, std::string(10, '\0') + std::string("\x00\x1E", 2));
    if (!own) return;
    auto& pd = sim->Module<fdsim::SimProgData>();
    pd.SetHeaderLine(5, W("ОТСТЪПКИ ЗА ВАС"), 0x92);
    pd.SetEcrPayment(1, W("ЧЕКОВЕ"));
    pd.SetDepartment({3, 2599, 2, 4, W("ЦИГАРИ"), 3, 0x10});
    pd.SetCashier({4, W("ГЕОРГИ"), {0x98, 0x76, 0x54, 0x32}});
    pd.SetPlu({7, 350, 1, 2, W("СИРЕНЕ"), 1, 2, 0x05});
    pd.SetPlu({12, 0, 0, 1, W("ТОРБА"), 0, 1, 0});  // a price of 0 with a name: kept
    pd.SetPlu({13, 1, 0, 1, W(""), 0, 1, 0});       // no name but a price of 0.01: kept
    pd.SetPlu({14, 0, 0, 1, W("   "), 0, 1, 0});    // blank name and a price of 0: an empty place
    std::array<std::uint16_t, 16> params{};
    params[2] = 0xFFFF;
    params[15] = 0xFF00;
    pd.SetBoolParams(params);
    auto& files = sim->Module<fdsim::SimFiles>();
    files.SetValue2("par", "PType2", "3");
    files.SetValue2("par", "PType3", "2");
    files.SetValue2("par", "PType4", "1");
}

TEST_F(DeviceDataJobE2E, CashRegisterReadSaveLoadWriteAndReadBack) {
    TempDir dir;
    SimHarness source(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(source, true);
    const unsigned kinds = kInfo | kAdv | kPay | kDeps | kOps | kBool | kPlues;

    // Read everything and save it; the serial number goes into the name.
    std::int32_t deps = 0, ops = 0;
    std::vector<std::int32_t> plues;
    std::vector<TFD_PayTypeEntry> pays;
    std::vector<TFD_AdvLineEntry> adv;
    Outcome read = Run(MakeWriter(source, TFDDataWriter::wmRead, dir / "data.ini", kinds), {}, [&](TFDDataWriter* s) {
        deps = s->FindData<TFDD_SubGroups>()->Count();
        ops = s->FindData<TFDD_Operators>()->Count();
        for (const auto& p : s->FindData<TFDD_Plues>()->Entries()) plues.push_back(p.Number);
        pays = s->FindData<TFDD_PayTypes>()->Entries();
        adv = s->FindData<TFDD_AdvLines>()->Entries();
    });
    ASSERT_TRUE(read.errors.empty()) << read.errors[0];
    const std::string saved = dir / "data_DT448967.ini";
    EXPECT_EQ(read.fileName, saved);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"data_DT448967.ini"});
    // Every place of departments and cashiers has a number; PLU places
    // without name and price are empty.
    EXPECT_EQ(deps, 10);
    EXPECT_EQ(ops, 8);
    EXPECT_EQ(plues, (std::vector<std::int32_t>{1, 7, 12, 13}));
    // A read makes exactly the planned steps: the count-based lists visit
    // every place.
    EXPECT_EQ(read.stepNo, read.totalSteps);
    EXPECT_EQ(read.totalSteps, 2 + 8 + 3 + 2 + 11 + 9 + 1 + 31);
    ASSERT_EQ(pays.size(), 4u);
    EXPECT_EQ(pays[1].Name, "ЧЕКОВЕ");
    EXPECT_EQ(pays[0].PayMap, 255);  // the old form keeps no entry 0
    EXPECT_EQ(pays[3].PayMap, 1);
    // All ten header lines, from the device's records (no document).
    ASSERT_EQ(adv.size(), 10u);
    EXPECT_EQ(adv[0].Text, "ЕКСПРЕС ООД");
    EXPECT_EQ(adv[0].Flags, 0x13);
    EXPECT_EQ(adv[5].Text, "ОТСТЪПКИ ЗА ВАС");
    EXPECT_EQ(adv[9].Number, 10);
    EXPECT_EQ(adv[9].Text, "");
    EXPECT_EQ(std::count(read.statusTexts.begin(), read.statusTexts.end(), "Четене департаменти (10 от 10)"), 1);
    EXPECT_EQ(std::count(read.statusTexts.begin(), read.statusTexts.end(), "Четене aртикули (30 от 30)"), 1);

    // A fresh register of the same kind holds other data.
    SimHarness fresh(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(fresh, false);
    Outcome write = Run(MakeWriter(fresh, TFDDataWriter::wmWrite, saved, 0));
    ASSERT_TRUE(write.errors.empty()) << write.errors[0];
    // The plan after the load: the lists' entries and their count steps.
    EXPECT_EQ(write.totalSteps, 8 + 3 + 2 + 11 + 9 + 1 + 5);
    EXPECT_EQ(fresh->Module<fdsim::SimProgData>().RefusedWrites(), 0);

    const TNRA_Lines lines = WrittenHeaderLines(fresh);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[i], adv[i].Text) << i;

    Outcome back = Run(MakeWriter(fresh, TFDDataWriter::wmRead, dir / "back.ini", kinds));
    ASSERT_TRUE(back.errors.empty()) << back.errors[0];
    ExpectSameSections(saved, dir / "back_DT448967.ini",
                       {"DeviceInfo", "PaymentTypes", "Cashiers", "Departments", "YesNoParameters", "Plues"});
}

// ---- a text cash register ----

// The device-file requests for PLUs and customers, in order.
std::vector<std::string> RecordRequests(SimHarness& sim) {
    std::vector<std::string> out;
    for (const auto& r : sim->Module<fdsim::SimFiles>().Received()) {
        if (r.path.rfind("/sd0/db", 0) != 0) continue;
        out.push_back((r.verb == fdsim::FileRequest::Verb::List  ? "LIST " + r.path
                       : r.verb == fdsim::FileRequest::Verb::Get ? "GET " + r.path + " " + r.key
                                                                 : "PUT " + r.path + " " + r.key));
    }
    return out;
}

std::string RowsXml(const std::vector<std::string>& utf8Lines) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROWS>";
    for (std::size_t i = 0; i < 10; ++i) {
        const std::string tag = "ROW" + std::to_string(i);
        xml += "<" + tag + ">" + (i < utf8Lines.size() ? W(utf8Lines[i]) : "") + "</" + tag + ">";
    }
    return xml + "</ROWS>";
}

// The device files of a text register. Its PLU and customer places that
// hold no record read as empty values, as on the device itself.
void PrepareEtr(SimHarness& sim, bool own) {
    auto& files = sim->Module<fdsim::SimFiles>();
    sim->Module<fdsim::SimProgData>().FillDeviceFiles();
    if (!own) return;
    files.SetValue("n_snd", "ROWS",
                   RowsXml({"МАГАЗИН 7", "гр. Пловдив", "", "", "", "ЛЕТНИ ЦЕНИ", "ОЩЕ ЕДИН РЕД", "РЕД 8", "", "КРАЙ"}));
    files.SetValue("/fd0/4/pay", "3", W("pay,3,ВАУЧЕР\r\nrate,1.000\r\nflg,00000000\r\n"));
    files.SetValue("/fd0/4/dep", "7", W("dep,7,ПЛОДОВЕ\r\nprc,2.5,2\r\nflg,0001,2,3,4\r\n"));
    files.SetValue("/fd0/4/oper", "5", W("oper,5,СТОЯН\r\npass,777\r\nflg,0004\r\n"));
    files.SetValue("/sd0/db0", "25",
                   W("plu,25,ЯБЪЛКИ^x2c; червени\r\nbar,2000000000251\r\nprc,3.49,2\r\ndep,7,2\r\nflg,0001,0\r\n"));
    files.SetValue("/sd0/db2", "12", W("client,12,,НОВ КЛИЕНТ ЕООД\r\neik,111222333\r\nadr,Варна,\r\nmol,Петя\r\n"));
    // A customer without a company identifier is read but not kept.
    files.SetValue("/sd0/db2", "15", W("client,15,,БЕЗ ЕИК\r\neik,\r\n"));
    files.SetValue2("par", "PType2", "1");
    files.SetValue2("par", "PType5", "4");
}

TEST_F(DeviceDataJobE2E, TextRegisterReadSaveLoadWriteAndReadBack) {
    TempDir dir;
    SimHarness source(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(source, true);
    const unsigned kinds = kInfo | kAdv | kPay | kDeps | kOps | kPlues | kCusts;

    std::vector<TFD_PLU> plues;
    std::vector<TFD_Customer> custs;
    std::vector<TFD_AdvLineEntry> adv;
    std::uint8_t depVersion = 0, depNameLength = 0, custNameLength = 0;
    std::int32_t pluMax = 0;
    Outcome read = Run(MakeWriter(source, TFDDataWriter::wmRead, dir / "etr", kinds), {}, [&](TFDDataWriter* s) {
        plues = s->FindData<TFDD_Plues>()->Entries();
        custs = s->FindData<TFDD_Customers>()->Entries();
        adv = s->FindData<TFDD_AdvLines>()->Entries();
        depVersion = s->FindData<TFDD_SubGroups>()->Version;
        depNameLength = s->FindData<TFDD_SubGroups>()->NameLength;
        custNameLength = s->FindData<TFDD_Customers>()->NameLength;
        pluMax = s->FindData<TFDD_Plues>()->MaxCount;
    });
    ASSERT_TRUE(read.errors.empty()) << read.errors[0];
    // A name without an extension gets the serial number appended.
    const std::string saved = dir / "etr_DT448967";
    EXPECT_EQ(read.fileName, saved);
    ASSERT_TRUE(fs::exists(saved));

    // Only the listed PLUs and customers were read, each once; when a
    // listing is used up the next number lists again from there, and a
    // listing of nothing leaves only the last place to read.
    EXPECT_EQ(RecordRequests(source), (std::vector<std::string>{
                                          "LIST /sd0/db0/1", "GET /sd0/db0 1", "GET /sd0/db0 2", "GET /sd0/db0 17",
                                          "GET /sd0/db0 25", "LIST /sd0/db0/26", "GET /sd0/db0 29999",
                                          "LIST /sd0/db2/1", "GET /sd0/db2 1", "GET /sd0/db2 9", "GET /sd0/db2 12",
                                          "GET /sd0/db2 15", "LIST /sd0/db2/16", "GET /sd0/db2 40000"}));
    ASSERT_EQ(plues.size(), 4u);  // the vacant place 29999 is not kept
    EXPECT_EQ(plues[3].Number, 25);
    EXPECT_EQ(plues[3].Name, "ЯБЪЛКИ, червени");
    EXPECT_EQ(plues[3].Barcodes, "2000000000251");
    EXPECT_EQ(pluMax, 29999);
    ASSERT_EQ(custs.size(), 3u);
    EXPECT_EQ(custs[2].Number, 12);
    EXPECT_EQ(custNameLength, 50);
    EXPECT_EQ(depVersion, 1);
    EXPECT_EQ(depNameLength, 20);
    // The header lines came from the document, all with flags 1.
    ASSERT_EQ(adv.size(), 10u);
    EXPECT_EQ(adv[5].Text, "ЛЕТНИ ЦЕНИ");
    EXPECT_EQ(adv[9].Text, "КРАЙ");
    EXPECT_EQ(adv[2].Flags, 1);

    // Write to a fresh register: the plan counts the loaded entries.
    SimHarness fresh(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(fresh, false);
    Outcome write = Run(MakeWriter(fresh, TFDDataWriter::wmWrite, saved, 0));
    ASSERT_TRUE(write.errors.empty()) << write.errors[0];
    EXPECT_EQ(write.totalSteps, 8 + 3 + 2 + 101 + 31 + 5 + 4);
    // Every payment type is written with the rate 1.0 and no flags.
    int payPuts = 0;
    for (const auto& r : fresh->Module<fdsim::SimFiles>().Received()) {
        if (r.verb != fdsim::FileRequest::Verb::Put || r.path != "/fd0/4/pay") continue;
        ++payPuts;
        EXPECT_NE(r.value.find("\r\nrate,1.000\r\nflg,00000000\r\n"), std::string::npos) << r.value;
    }
    EXPECT_EQ(payPuts, 11);

    // The fresh register is fiscalised and has a document of its own: only
    // lines 6 to 8 were taken from the file.
    const TNRA_Lines lines = WrittenHeaderLines(fresh);
    EXPECT_EQ(lines[0], "ЕКСПРЕС ООД");
    EXPECT_EQ(lines[5], "ЛЕТНИ ЦЕНИ");
    EXPECT_EQ(lines[6], "ОЩЕ ЕДИН РЕД");
    EXPECT_EQ(lines[7], "РЕД 8");
    EXPECT_EQ(lines[9], "");

    Outcome back = Run(MakeWriter(fresh, TFDDataWriter::wmRead, dir / "back.ini", kinds));
    ASSERT_TRUE(back.errors.empty()) << back.errors[0];
    ExpectSameSections(saved, dir / "back_DT448967.ini",
                       {"DeviceInfo", "PaymentTypes", "Cashiers", "Departments", "Plues", "Customers"});
}

// Numbers listed as first words, with or without a leading "/": only those
// are read, each once; a number not listed takes no read and no step.
TEST_F(DeviceDataJobE2E, TextRegisterReadsOnlyTheListedPlues) {
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    auto& files = sim->Module<fdsim::SimFiles>();
    files.SetValue("/sd0/db0", "3", W("plu,3,ТРИ\r\nprc,1.5,2\r\ndep,1,1\r\nflg,0000,0\r\n"));
    files.SetValue("/sd0/db0", "7", W("plu,7,СЕДЕМ\r\nprc,0.7,2\r\ndep,1,1\r\nflg,0000,0\r\n"));
    files.SetListing("/sd0/db0/1", "3 120\r\n/7 98\r\n");

    std::vector<std::int32_t> numbers;
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmRead, "", kPlues), {}, [&](TFDDataWriter* s) {
        for (const auto& p : s->FindData<TFDD_Plues>()->Entries()) numbers.push_back(p.Number);
    });
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 7}));
    EXPECT_EQ(RecordRequests(sim),
              (std::vector<std::string>{"LIST /sd0/db0/1", "GET /sd0/db0 3", "GET /sd0/db0 7", "LIST /sd0/db0/8",
                                        "GET /sd0/db0 29999"}));
    // Start, connect, the count and three reads; the plan counted every place.
    EXPECT_EQ(out.stepNo, 2 + 1 + 3);
    EXPECT_EQ(out.totalSteps, 2 + 30000);
}

// A place whose record carries the number 0 is not kept, but the record's
// form still sets the list's form and name length.
TEST_F(DeviceDataJobE2E, RecordsNumberedZeroAreNotKeptButSetTheForm) {
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    auto& files = sim->Module<fdsim::SimFiles>();
    for (int n = 1; n <= 100; ++n) files.SetValue("/fd0/4/dep", std::to_string(n), W("dep,0,НУЛА\r\n"));
    std::int32_t count = -1, maxCount = -1;
    int version = -1, nameLength = -1;
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmRead, "", kDeps), {}, [&](TFDDataWriter* s) {
        const auto* d = s->FindData<TFDD_SubGroups>();
        count = d->Count();
        maxCount = d->MaxCount;
        version = d->Version;
        nameLength = d->NameLength;
    });
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(count, 0);
    EXPECT_EQ(maxCount, 100);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(nameLength, 20);
}

// ---- file names ----

TEST_F(DeviceDataJobE2E, DeviceSerialCannotTurnTheFileNameIntoAPath) {
    TempDir dir;
    auto cfg = fdsim::SimConfig::Defaults("ETR");
    cfg.info["FDIN"] = "../../x/DT1";
    SimHarness sim(cfg);
    PrepareEtr(sim, false);
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmRead, dir / "data.ini", kInfo));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.fileName, dir / "data_.._.._x_DT1.ini");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"data_.._.._x_DT1.ini"});

    // Without a device-information container the name stays as given.
    TempDir other;
    out = Run(MakeWriter(sim, TFDDataWriter::wmRead, other / "plain.ini", kPay));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(FilesIn(other), std::vector<std::string>{"plain.ini"});
}

// ---- hand-edited files ----

TEST_F(DeviceDataJobE2E, EntryNumbersOfAHandEditedFileNeverAddressPastTheirArrays) {
    TempDir dir;
    const std::string file = dir / "edited.ini";
    {
        std::string text =
            "[PaymentTypes]\r\nNameLength=6\r\n0=2|0|ЧЕК\r\n1=9|1|ДЕВЕТ\r\n2=0|0|НУЛА\r\n3=255|0|МНОГО\r\n"
            "[HeaderFooterLines]\r\nNameLength=24\r\n0=0|P|НУЛЕВ\r\n1=3|P|ТРЕТИ\r\n2=11|P|ЕДИНАДЕСЕТИ\r\n"
            "3=200|P|ДВЕСТА\r\n4=10|P|ДЕСЕТИ\r\n"
            "[Departments]\r\nMaxCount=200\r\n0=2|ОТДЕЛ|100|1|2|1\r\n1=120|ДАЛЕЧЕН|100|1|2|1\r\n";
        std::ofstream(file, std::ios::binary) << W(text);
    }
    SimHarness sim(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(sim, false);
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];

    // Four entries: payment types 1 to 4 exist; only number 2 addresses one.
    const auto pays = sim->Module<fdsim::SimProgData>().EcrPayments();
    EXPECT_EQ(pays[0], W("      "));
    EXPECT_EQ(pays[1], W("ЧЕК   "));
    EXPECT_EQ(pays[3], W("      "));
    // Lines 3 and 10 only; the others are written empty.
    const TNRA_Lines lines = WrittenHeaderLines(sim);
    EXPECT_EQ(lines, (TNRA_Lines{"", "", "ТРЕТИ", "", "", "", "", "", "", "ДЕСЕТИ"}));
    // The department beyond the device's ten places is skipped, its step
    // and text still come.
    ASSERT_TRUE(sim->Module<fdsim::SimProgData>().Department(2).has_value());
    EXPECT_EQ(sim->Module<fdsim::SimProgData>().Department(2)->name, W("ОТДЕЛ       "));
    EXPECT_EQ(std::count(out.statusTexts.begin(), out.statusTexts.end(), "Запис департаменти (2 от 2)"), 1);
    EXPECT_EQ(sim->Module<fdsim::SimProgData>().RefusedWrites(), 0);
}

// A number below 1 names no place. Sent as it stands it would reach a
// binary device as its low 16 bits and overwrite another record: -65533
// would be department 3, -65529 PLU 7.
TEST_F(DeviceDataJobE2E, EntryNumbersBelowOneAddressNoPlace) {
    TempDir dir;
    const std::string file = dir / "edited.ini";
    std::ofstream(file, std::ios::binary)
        << W("[Departments]\r\n0=-65533|ЧУЖД|100|1|2|1\r\n1=0|НУЛА|100|1|2|1\r\n2=2|ВТОРИ|100|1|2|1\r\n"
             "[Cashiers]\r\n0=-65532|ЧУЖД|1\r\n"
             "[Plues]\r\n0=-65529|ЧУЖД|100|1|1|2|1|0000000000|0|0|0\r\n");
    SimHarness sim(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(sim, true);
    auto& pd = sim->Module<fdsim::SimProgData>();
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(pd.Department(3)->name, W("ЦИГАРИ"));
    EXPECT_EQ(pd.Department(2)->name, W("ВТОРИ       "));
    EXPECT_FALSE(pd.Department(0).has_value());
    EXPECT_EQ(pd.Cashier(4)->name, W("ГЕОРГИ"));
    EXPECT_EQ(pd.Plu(7)->name, W("СИРЕНЕ"));
    EXPECT_EQ(pd.RefusedWrites(), 0);
    // Skipped entries still take their step and text.
    EXPECT_EQ(std::count(out.statusTexts.begin(), out.statusTexts.end(), "Запис департаменти (3 от 3)"), 1);
}

// A payment-type list without entries writes an empty map and goes on to
// the names: a cash register gets four blank names; a text register has no
// payment to write, and the names step fails with its own text.
TEST_F(DeviceDataJobE2E, EmptyPaymentListWritesAnEmptyMapAndGoesOnToTheNames) {
    TempDir dir;
    const std::string file = dir / "empty.ini";
    std::ofstream(file, std::ios::binary) << W("[PaymentTypes]\r\nNameLength=6\r\n");

    SimHarness ecr(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(ecr, true);
    Outcome out = Run(MakeWriter(ecr, TFDDataWriter::wmWrite, file, 0));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(ecr->Module<fdsim::SimProgData>().EcrPayments(), (std::array<std::string, 4>{"      ", "      ", "      ", "      "}));

    SimHarness etr(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(etr, false);
    etr->SetVersion("18.1902.0.0");
    out = Run(MakeWriter(etr, TFDDataWriter::wmWrite, file, 0));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].rfind("Грешка при запис \"Видове плащания-име\"\r\n\r\n", 0), 0u) << out.errors[0];
    EXPECT_EQ(etr->Module<fdsim::SimFiles>().Value("par", "1paymap"), "0");
}

// The extras of a department or a PLU of a text register's file may hold
// any text (the file keeps them as they are); they reach the device as they
// stand, and one that is no number no longer fails the whole write.
TEST_F(DeviceDataJobE2E, ExtrasThatAreNoNumbersAreWrittenAsTheyAre) {
    TempDir dir;
    const std::string file = dir / "extras.ini";
    std::ofstream(file, std::ios::binary)
        << W("[Departments]\r\nVersion=1\r\n0=2|ОТДЕЛ|100|1|2|1|0|0|1000000000|бележка|\r\n"
             "[Plues]\r\nVersion=1\r\n0=5|СОК|250|1|2|2|1|1000000000|0|0|0|||ред 2|x\r\n");
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(sim, false);
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0));
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    const auto& files = sim->Module<fdsim::SimFiles>();
    EXPECT_EQ(files.Value("/fd0/4/dep", "2"), W("dep,2,ОТДЕЛ\r\nprc,1,2\r\nflg,0001,0,бележка,\r\n"));
    EXPECT_EQ(files.Value("/sd0/db0", "5"),
              W("plu,5,СОК\r\nbar,\r\nprc,2.5,2\r\ndep,2,1\r\nflg,0001,0,ред 2,x\r\n"));
}

// After the header-lines document is stored the device must be ready
// again within 20 s; each other answer of its ping has a text of its own.
// The link's clock runs faster, so the 20 s of a busy device pass quickly.
TEST_F(DeviceDataJobE2E, HeaderLinesWriteWaitsForTheModem) {
    const std::string fail = "Грешка при запис \"Ракламни редове\"\r\n\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> status;  // the ping's status line; nullopt: no answer
        std::string text;                   // the error text up to the link's own
    };
    const Case cases[] = {
        {"password", "Enter password!", fail + "Неочаквана грешка! Модема изисква парола."},
        {"busy", "BUSY", fail + "Устройството е заето!"},
        {"error", "ERROR 7: Storage full", fail + "Модема отговаря с грешка: "},
        {"silent", std::nullopt, fail + "Връзката с модема изгубена!"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir / "w.ini";
        std::ofstream(file, std::ios::binary) << W("[HeaderFooterLines]\r\n0=1||РЕД\r\n");
        SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
        PrepareEtr(sim, false);
        TimeLapseClock clock(20);
        bool faulted = false;
        Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0, &clock), [&](TFDDataWriter* s) {
            // The step after the document was stored: only pings follow.
            if (faulted || s->StatusText != "Запис рекламни редове") return;
            faulted = true;
            fdsim::SimFault f;
            f.target = fdsim::SimFault::Target::Text;
            if (c.status)
                f.status = *c.status;
            else
                f.silence = true;
            sim->AddFault(f);
        });
        EXPECT_TRUE(faulted) << c.name;
        ASSERT_EQ(out.errors.size(), 1u) << c.name;
        EXPECT_EQ(out.errors[0].rfind(c.text, 0), 0u) << c.name << ": " << out.errors[0];
        if (c.status && c.status->rfind("ERROR", 0) == 0) {
            EXPECT_NE(out.errors[0].find(*c.status), std::string::npos) << out.errors[0];
        } else {
            EXPECT_EQ(out.errors[0], c.text) << c.name;
        }
        EXPECT_TRUE(sim->Module<fdsim::SimFiles>().Value("n_2snd", "ROWS").has_value()) << c.name;
    }
}

// A fiscalised device keeps its fiscal header: with its own document only
// lines 6 to 8 come from the file. Any other device, or one without a
// document or whose fiscal state cannot be read, gets all ten lines from
// the file.
TEST_F(DeviceDataJobE2E, HeaderLinesFromTheFileKeepTheHeaderOfAFiscalisedDevice) {
    const std::vector<std::string> device = {"МАГАЗИН 7", "гр. Пловдив", "", "", "", "СТАР 6", "СТАР 7", "", "", "КРАЙ"};
    const std::vector<std::string> merged = {"МАГАЗИН 7", "гр. Пловдив", "", "", "", "НОВ 6", "СТАР 7", "НОВ 8", "", "КРАЙ"};
    const std::vector<std::string> file = {"ФИРМА", "", "", "", "", "НОВ 6", "", "НОВ 8", "НОВ 9", ""};
    struct Case {
        const char* name;
        const char* zStatus;  // bit 2 set: not fiscalised
        bool document;        // the device holds a header-lines document
        bool stateRefused;    // its fiscal state cannot be read
        const std::vector<std::string>& lines;
    };
    const Case cases[] = {
        {"fiscalised", "1", true, false, merged},
        {"not fiscalised", "5", true, false, file},
        {"no document", "1", false, false, file},
        {"fiscal state unread", "1", true, true, file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "w.ini";
        std::ofstream(path, std::ios::binary)
            << W("[HeaderFooterLines]\r\n0=1||ФИРМА\r\n1=6||НОВ 6\r\n2=8||НОВ 8\r\n3=9||НОВ 9\r\n");
        SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
        PrepareEtr(sim, false);
        auto& files = sim->Module<fdsim::SimFiles>();
        if (c.document)
            files.SetValue("n_snd", "ROWS", RowsXml(device));
        else
            files.EraseValue("n_snd", "ROWS");
        auto f = sim->Module<fdsim::SimBinary>().GetFiscal();
        f.zStatus = c.zStatus;
        sim->Module<fdsim::SimBinary>().SetFiscal(f);
        if (c.stateRefused) {
            fdsim::SimFault fault;
            fault.target = fdsim::SimFault::Target::Text;
            fault.prefix = "get zregs";
            fault.status = "ERROR 9: Refused";
            sim->AddFault(fault);
        }
        Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, path, 0));
        ASSERT_TRUE(out.errors.empty()) << out.errors[0];
        const TNRA_Lines lines = WrittenHeaderLines(sim);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
    }
}

// ---- cancel ----

TEST_F(DeviceDataJobE2E, CancelInsideARecordLoopEndsTheLoopAndTheNextBranchEndsTheJob) {
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(sim, false);
    std::int32_t deps = -1, ops = -1;
    Outcome out = Run(
        MakeWriter(sim, TFDDataWriter::wmRead, "", kDeps | kOps),
        [](TFDDataWriter* s) {
            if (s->StatusText == "Четене департаменти (5 от 100)") s->Cancel();
        },
        [&](TFDDataWriter* s) {
            deps = s->FindData<TFDD_SubGroups>()->Count();
            ops = s->FindData<TFDD_Operators>()->Count();
        });
    ASSERT_EQ(out.errors, std::vector<std::string>{kCancel});
    EXPECT_EQ(deps, 5);
    EXPECT_EQ(ops, 0);
    // The cashier branch raised at its first step, after its count.
    EXPECT_EQ(out.statusTexts.back(), "Четене касиери");
    for (const auto& r : sim->Module<fdsim::SimFiles>().Received()) EXPECT_NE(r.path, "/fd0/4/oper");
}

TEST_F(DeviceDataJobE2E, CancelInTheLastRecordLoopStillCompletesWithTheJournalAndTheSave) {
    TempDir dir;
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(sim, false);
    auto* klen = sim->FindModule<fdsim::SimKlen>();
    ASSERT_NE(klen, nullptr);
    klen->SetTape(fdsim::SimKlen::GenerateTape({.lines = 40}));

    std::size_t lines = 0;
    std::int32_t custs = -1;
    Outcome out = Run(
        MakeWriter(sim, TFDDataWriter::wmRead, dir / "c.ini", kCusts | kJournal),
        [](TFDDataWriter* s) {
            if (s->FindData<TFDD_Customers>()->Count() == 1) s->Cancel();
        },
        [&](TFDDataWriter* s) {
            custs = s->FindData<TFDD_Customers>()->Count();
            lines = s->FindData<TFDD_Journal>()->LineCount();
        });
    ASSERT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(custs, 1);
    EXPECT_EQ(lines, 40u);  // the tape came whole: no hand-out step in a short read
    // The save ran after the journal, with the customer read so far.
    platform::IniFile ini;
    ini.LoadFromFile(dir / "c.ini");
    EXPECT_EQ(ini.ReadString("Customers", "MaxCount", ""), "40000");
    EXPECT_NE(ini.ReadString("Customers", "0", ""), "");
    EXPECT_EQ(ini.ReadString("Customers", "1", ""), "");
}

TEST_F(DeviceDataJobE2E, CancelOutsideTheRecordLoopsEndsTheJob) {
    SimHarness sim(fdsim::SimConfig::Defaults("ECR"));
    PrepareEcr(sim, false);
    std::string serial = "unset";
    Outcome out = Run(
        MakeWriter(sim, TFDDataWriter::wmRead, "", kInfo | kPay),
        [](TFDDataWriter* s) {
            if (s->StatusText == "Четене общи данни") s->Cancel();
        },
        [&](TFDDataWriter* s) { serial = s->FindData<TFDD_Info>()->FD_Serial; });
    ASSERT_EQ(out.errors, std::vector<std::string>{kCancel});
    EXPECT_EQ(serial, "");  // the model was read, its step raised
    for (const auto& c : sim->HeardCommands()) EXPECT_NE(c, "INFO FDIN");

    // Writing: a cancel in the department loop is not caught there.
    TempDir dir;
    const std::string file = dir / "w.ini";
    std::ofstream(file, std::ios::binary) << W("[Departments]\r\n0=1|А|0|1|2|1\r\n1=2|Б|0|1|2|1\r\n2=3|В|0|1|2|1\r\n"
                                               "[YesNoParameters]\r\n0=NO\r\n");
    out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0), [](TFDDataWriter* s) {
        if (s->StatusText == "Запис департаменти (1 от 3)") s->Cancel();
    });
    ASSERT_EQ(out.errors, std::vector<std::string>{kCancel});
    EXPECT_EQ(sim->Module<fdsim::SimProgData>().Department(1)->name, W("А           "));
    EXPECT_NE(sim->Module<fdsim::SimProgData>().Department(2)->name, W("Б           "));
    EXPECT_EQ(sim->Module<fdsim::SimProgData>().BoolParams()[0], 0xFFFF);  // unchanged: not written
}

// Writing: a cancel inside the PLU loop ends only that loop. The next
// branch's first step raises again; without one the job completes.
TEST_F(DeviceDataJobE2E, CancelInsideThePluWriteLoopEndsOnlyThatLoop) {
    const std::string plues =
        "[Plues]\r\nVersion=1\r\n0=40|А|100|1|1|2|1|0000000000|0|0|0\r\n1=41|Б|100|1|1|2|1|0000000000|0|0|0\r\n"
        "2=42|В|100|1|1|2|1|0000000000|0|0|0\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"PLUs last", plues, {}},
        {"customers after them", plues + "[Customers]\r\n0=50|КЛИЕНТ|123456789|||||\r\n", {kCancel}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir / "w.ini";
        std::ofstream(file, std::ios::binary) << W(c.file);
        SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
        auto& files = sim->Module<fdsim::SimFiles>();
        Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0), [&](TFDDataWriter* s) {
            // The step after the first PLU was stored.
            if (files.Value("/sd0/db0", "40")) s->Cancel();
        });
        EXPECT_EQ(out.errors, c.errors) << c.name;
        EXPECT_EQ(out.done, c.errors.empty() ? 1 : 0) << c.name;
        EXPECT_TRUE(files.Value("/sd0/db0", "40").has_value()) << c.name;
        EXPECT_FALSE(files.Value("/sd0/db0", "41").has_value()) << c.name;
        EXPECT_FALSE(files.Value("/sd0/db2", "50").has_value()) << c.name;
        if (!c.errors.empty()) {
            EXPECT_EQ(out.statusTexts.back(), "Запис клиенти") << c.name;
        }
    }
}

// ---- failures ----

TEST_F(DeviceDataJobE2E, FailuresNameTheReadOrWrite) {
    SimHarness sim(fdsim::SimConfig::Defaults("ETR"));
    PrepareEtr(sim, false);
    // Yes/no parameters are not served by a text register.
    Outcome out = Run(MakeWriter(sim, TFDDataWriter::wmRead, "", kBool));
    EXPECT_EQ(out.errors,
              std::vector<std::string>{"Грешка при четене \"ДА/НЕ параметри\"\r\n\r\nUnsupported device type!"});

    // A file that cannot be loaded fails before anything is written.
    TempDir dir;
    out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, dir / "missing.ini", 0));
    EXPECT_EQ(out.errors, std::vector<std::string>{"Неуспешно зареждане на данни от файл:\r\nФайла не съществува!\r\n" +
                                                   (dir / "missing.ini")});

    // A department the device's record writer refuses.
    const std::string file = dir / "bad.ini";
    std::ofstream(file, std::ios::binary) << W("[Departments]\r\n0=4|ДАНЪК|100|1|9|1\r\n");
    out = Run(MakeWriter(sim, TFDDataWriter::wmWrite, file, 0));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].rfind("Грешка при запис \"Департамент\" 4\r\n\r\n", 0), 0u) << out.errors[0];
}

// A device that refuses a request: the job's text names the read or write,
// then the link's text with the device's answer. A text device refuses a
// command; a cash register's answer to a frame arrives corrupted; a device
// type without customers answers with its own text. A refusal part-way
// through a list ends the read there.
TEST_F(DeviceDataJobE2E, RefusedRequestsNameTheReadOrWrite) {
    const std::string noCustomers = "Устроиството не поддържа тази функция";
    const std::string pays = "[PaymentTypes]\r\n0=1|0|В БРОЙ\r\n1=2|1|КАРТА\r\n";
    const std::string deps = "[Departments]\r\n0=1|А|0|1|2|1\r\n";
    const std::string plues = "[Plues]\r\n0=7|А|100|1|1|2|1|0000000000|0|0|0\r\n";
    const std::string custs = "[Customers]\r\n0=50|КЛИЕНТ|123456789|||||\r\n";
    const std::uint8_t write = TFDDataWriter::wmWrite;
    struct Case {
        const char* type = "ETR";
        std::uint8_t mode = TFDDataWriter::wmRead;
        unsigned kinds = 0;
        std::string file;      // the device-data file to write; "" for a read
        std::string refused;   // a text command answered "ERROR 9: Refused"
        int frameCmd = -1;     // a frame whose answer comes with a wrong logical number
        std::string text;      // the error text begins with
        std::string reason = "ERROR 9: Refused";  // ... and holds
        std::string notSent;   // a request the refusal ends the read before
    };
    const Case cases[] = {
        {.kinds = kInfo, .refused = "INFO MOD", .text = "Грешка при четене \"ФУ - Модел\"\r\nDevice"},
        {.kinds = kInfo, .refused = "INFO HW", .text = "Грешка при четене \"Модем - Модел\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "INFO FDIN", .text = "Грешка при четене \"ФУ - Сериен No\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "INFO SN", .text = "Грешка при четене \"Модем - Сериен No\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "INFO FMIN", .text = "Грешка при четене \"ФУ - МФП No\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "VER", .text = "Грешка при четене \"Модем - Версия\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "INFO IMSI", .text = "Грешка при четене \"SIM - IMSI\"\r\n\r\n"},
        {.kinds = kInfo, .refused = "INFO ICCID", .text = "Грешка при четене \"SIM - ICC\"\r\n\r\n"},
        {.kinds = kAdv, .refused = "INFO LINESIZE", .text = "Грешка при четене \"Рекламни редове\"\r\n\r\n"},
        {.kinds = kPay,
         .refused = "GET /fd0/4/pay 3",
         .text = "Грешка при четене \"Видове плащания-име\"\r\n\r\n",
         .notSent = "GET /fd0/4/pay 4"},
        {.kinds = kPlues, .refused = "LIST /sd0/db0/", .text = "Грешка при четене \"Списък артикули\"\r\n\r\n"},
        {.kinds = kPlues, .refused = "GET /sd0/db0 2", .text = "Грешка при четене \"Артикул\"\r\n\r\n"},
        {.kinds = kCusts, .refused = "LIST /sd0/db2/", .text = "Грешка при четене \"Списък клиенти\"\r\n\r\n"},
        {.kinds = kOps, .refused = "GET /fd0/4/oper 2", .text = "Грешка при четене \"Касиер\"\r\n\r\n"},
        {.type = "ECR", .kinds = kDeps, .frameCmd = 0x50,
         .text = "Грешка при четене \"Департаменти-брой\"\r\n\r\n", .reason = "[Cmd:50]"},
        {.type = "ECR", .kinds = kOps, .frameCmd = 0x50,
         .text = "Грешка при четене \"Касиери-брой\"\r\n\r\n", .reason = "[Cmd:50]"},
        {.type = "ECR", .kinds = kPlues, .frameCmd = 0x50,
         .text = "Грешка при четене \"Дължина име артикул\"\r\n\r\n", .reason = "[Cmd:50]"},
        {.type = "ECR", .kinds = kPlues, .frameCmd = 0x3C,
         .text = "Грешка при четене \"Артикули-брой\"\r\n\r\n", .reason = "[Cmd:3C]"},
        {.type = "ECR", .kinds = kCusts, .text = "Грешка при четене \"Клиенти-брой\"\r\n\r\n", .reason = noCustomers},
        {.type = "FPR", .kinds = kCusts,
         .text = "Грешка при четене \"Дължина име клиент\"\r\n\r\n", .reason = noCustomers},
        {.mode = write, .file = "[HeaderFooterLines]\r\n0=1||РЕД\r\n", .refused = "PUT n_2snd",
         .text = "Грешка при запис \"Ракламни редове\"\r\n\r\n"},
        {.mode = write, .file = pays, .refused = "PUT par", .text = "Грешка при запис \"Видове плащания-мап\"\r\n\r\n"},
        {.mode = write, .file = pays, .refused = "PUT /fd0/4/pay",
         .text = "Грешка при запис \"Видове плащания-име\"\r\n\r\n"},
        {.mode = write, .file = custs, .refused = "PUT /sd0/db2", .text = "Грешка при запис \"Клиент\" 50\r\n\r\n"},
        {.type = "ECR", .mode = write, .file = deps, .frameCmd = 0x50,
         .text = "Грешка при четене \"Департаменти-брой\"\r\n\r\n", .reason = "[Cmd:50]"},
        {.type = "ECR", .mode = write, .file = plues, .frameCmd = 0x50,
         .text = "Грешка при четене \"Дължина име артикул\"\r\n\r\n", .reason = "[Cmd:50]"},
        {.type = "ECR", .mode = write, .file = plues, .frameCmd = 0x3C,
         .text = "Грешка при четене \"Брой артикули\"\r\n\r\n", .reason = "[Cmd:3C]"},
        {.type = "ECR", .mode = write, .file = custs, .text = "Грешка при четене \"Брой клиенти\"\r\n\r\n",
         .reason = noCustomers},
        {.type = "FPR", .mode = write, .file = custs,
         .text = "Грешка при четене \"Дължина име клиент\"\r\n\r\n", .reason = noCustomers},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.type) + " " + c.refused + " " + c.text;
        SCOPED_TRACE(what);
        TempDir dir;
        const std::string file = c.file.empty() ? "" : dir / "w.ini";
        if (!file.empty()) std::ofstream(file, std::ios::binary) << W(c.file);
        SimHarness sim(fdsim::SimConfig::Defaults(c.type));
        if (std::string(c.type) == "ETR") PrepareEtr(sim, false);
        if (std::string(c.type) == "ECR") PrepareEcr(sim, false);
        if (!c.refused.empty()) {
            fdsim::SimFault f;
            f.target = fdsim::SimFault::Target::Text;
            f.prefix = c.refused;
            f.status = "ERROR 9: Refused";
            sim->AddFault(f);
        }
        if (c.frameCmd >= 0) {
            fdsim::SimFault f;
            f.target = fdsim::SimFault::Target::Frame;
            f.frameCmd = c.frameCmd;
            f.corruptAt = 2;  // the logical number
            f.corruptWith = 0x07;
            sim->AddFault(f);
        }
        Outcome out = Run(MakeWriter(sim, c.mode, file, c.kinds));
        EXPECT_EQ(out.errors.size(), 1u);
        if (out.errors.empty()) continue;
        EXPECT_EQ(out.errors[0].rfind(c.text, 0), 0u) << out.errors[0];
        EXPECT_NE(out.errors[0].find(c.reason), std::string::npos) << out.errors[0];
        // The model read's text ends with a line end of its own.
        if (c.refused == "INFO MOD") {
            EXPECT_EQ(out.errors[0].substr(out.errors[0].size() - 3), "\"\r\n") << out.errors[0];
        }
        if (!c.notSent.empty()) {
            const auto heard = sim->HeardCommands();
            EXPECT_NE(std::find(heard.begin(), heard.end(), c.refused), heard.end());
            EXPECT_EQ(std::find(heard.begin(), heard.end(), c.notSent), heard.end());
        }
    }
}

}  // namespace
