// The device-data file: the bytes written, what a load makes of hand-made
// files, the failure texts, and the load and save jobs of modes 2 and 3.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDFile.h"
#include "devicedata/FDData.h"
#include "platform/Cp1251.h"
#include "support/CommaLocale.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const fs::path kGolden = fs::path(FD_TEST_SOURCE_DIR) / "devicedata" / "golden" / "devicedata.ini";

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}
// A file of these UTF-8 lines, Windows-1251 with CR LF, as a user might
// have edited it.
void WriteLines(const fs::path& p, const Lines& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteBytes(p, platform::Utf8ToCp1251(text));
}

// The writer holding one container of every kind, as a read from a text
// device would leave it (the header lines in the binary form).
std::unique_ptr<TFDDataWriter> FullWriter() {
    auto w = std::make_unique<TFDDataWriter>(TFDDataWriter::wmSaveFile, "");

    auto info = std::make_unique<TFDD_Info>();
    info->FD_Model = "ETR-1000 КАСА  ";  // trailing blanks are not written
    info->GPRS_Model = "GM-2";
    info->FD_Serial = "DT123456";
    info->GPRS_Serial = "SN00001";
    info->FD_MFM = "02123456";
    info->GPRS_Version = "18.1902.1.0";
    info->SIM_IMSI = "284010123456789";
    info->SIM_ICC = "8935901234567890123";
    info->FD_LineLength = 32;
    w->AddData(std::move(info));

    // Added before the payment types: the file's order is its own.
    auto adv = std::make_unique<TFDD_AdvLines>();
    adv->NameLength = 32;
    adv->Add({1, "  ФИРМА ЕООД", 17});
    adv->Add({2, "", 0});
    adv->Add({10, "БЛАГОДАРИМ", 0xFF});
    w->AddData(std::move(adv));

    auto pay = std::make_unique<TFDD_PayTypes>();
    pay->NameLength = 20;
    pay->Version = 1;
    pay->MaxCount = 11;
    pay->Add({1, "ЛЕВА", 0, 1});
    pay->Add({2, "С ЧЕК|КАРТА", 1, 0});
    pay->Add({3, "  ТАЛОНИ  ", 2, 1});
    w->AddData(std::move(pay));

    auto ops = std::make_unique<TFDD_Operators>();
    ops->NameLength = 20;
    ops->Version = 1;
    ops->MaxCount = 30;
    ops->Add({1, 1, "Иван Петров", "0001", 5});
    ops->Add({1, 2, "Мария\r\nX", "2", 0});  // a line break inside a name
    w->AddData(std::move(ops));

    auto deps = std::make_unique<TFDD_SubGroups>();
    deps->NameLength = 20;
    deps->Version = 1;
    deps->MaxCount = 100;
    TFD_Department d;
    d.Form = 1;
    d.Number = 1;
    d.Name = "Хляб";
    d.Price = 0.125;  // a tie: to the even 12
    d.Group = 1;
    d.TaxGroup = 2;
    d.PayType = 1;
    d.Flags = 0x008;
    d.Extra2 = "5";
    deps->Add(d);
    d.Number = 2;
    d.Name = "Мляко";
    d.Price = 0.375;  // a tie: to the even 38
    d.Group = 3;
    d.TaxGroup = 1;
    d.PayType = 2;
    d.Flags = 33;
    d.Extra1 = "7";
    d.Extra2 = "";
    deps->Add(d);
    w->AddData(std::move(deps));

    auto yesNo = std::make_unique<TFDD_BoolParams>();
    yesNo->Add(1);
    yesNo->Add(0);
    yesNo->Add(1);
    w->AddData(std::move(yesNo));

    auto plues = std::make_unique<TFDD_Plues>();
    plues->NameLength = 20;
    plues->Version = 1;
    plues->MaxCount = 29999;
    TFD_PLU p;
    p.Form = 1;
    p.Number = 17;
    p.Name = "Хляб, бял";
    p.Price = 1.2;
    p.Group = 1;
    p.Department = 3;
    p.TaxGroup = 2;
    p.PayType = 1;
    p.Flags = 0x21;
    p.Barcodes = "111,222";
    plues->Add(p);
    p.Number = 18;
    p.Name = "Кисело мляко";
    p.Price = -0.5;
    p.Group = 2;
    p.Department = 1;
    p.PayType = 2;
    p.Flags = 0;
    p.Barcodes = "";
    p.DepExtra = "x";
    p.Extra2 = "9";
    plues->Add(p);
    w->AddData(std::move(plues));

    auto custs = std::make_unique<TFDD_Customers>();
    custs->NameLength = 50;
    custs->Version = 1;
    custs->MaxCount = 40000;
    TFD_Customer c;
    c.Form = 1;
    c.Number = 9;
    c.Name = "ТЕСТ ООД";
    c.EIK = "123456789";
    c.Extra = "BG";
    c.Address1 = "София";
    c.Address2 = "ул. Витоша 1";
    c.MOL = "Иван Иванов";
    custs->Add(c);
    w->AddData(std::move(custs));
    return w;
}

TEST(DeviceDataFile, SavedFileMatchesTheGoldenFileByteForByte) {
    TempDir dir;
    const fs::path file = dir / "data.ini";
    FullWriter()->SaveToFile(file.string());
    const std::string golden = ReadBytes(kGolden);
    ASSERT_FALSE(golden.empty()) << kGolden;
    EXPECT_EQ(ReadBytes(file), golden);
    // Nothing is left behind beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DeviceDataFile, GoldenFileLoadsIntoEveryContainerAndSavesBackUnchanged) {
    TempDir dir;
    TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
    w.LoadFromFile(kGolden.string());

    // A load into an empty writer leaves the containers in the load order.
    ASSERT_EQ(w.DataCount(), 8);
    EXPECT_NE(dynamic_cast<TFDD_Info*>(w.GetData(0)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_PayTypes*>(w.GetData(1)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_Operators*>(w.GetData(2)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_SubGroups*>(w.GetData(3)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_BoolParams*>(w.GetData(4)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_AdvLines*>(w.GetData(5)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_Plues*>(w.GetData(6)), nullptr);
    EXPECT_NE(dynamic_cast<TFDD_Customers*>(w.GetData(7)), nullptr);

    auto* info = w.FindData<TFDD_Info>();
    EXPECT_EQ(info->FD_Model, "ETR-1000 КАСА");
    EXPECT_EQ(info->FD_LineLength, 32);
    EXPECT_EQ(info->SIM_ICC, "8935901234567890123");

    auto* pay = w.FindData<TFDD_PayTypes>();
    ASSERT_EQ(pay->Count(), 3);
    EXPECT_EQ(pay->At(1).Name, "С ЧЕК КАРТА");
    EXPECT_EQ(pay->At(2).Name, "  ТАЛОНИ");
    EXPECT_EQ(pay->At(2).PayMap, 2);
    EXPECT_EQ(pay->At(0).FromPayFile, 0);  // not kept in the file

    auto* ops = w.FindData<TFDD_Operators>();
    ASSERT_EQ(ops->Count(), 2);
    EXPECT_EQ(ops->At(0).Password, "0001");
    EXPECT_EQ(ops->At(0).Flags, 5);
    EXPECT_EQ(ops->At(0).Form, 0);
    EXPECT_EQ(ops->At(1).Name, "Мария  X");

    auto* deps = w.FindData<TFDD_SubGroups>();
    ASSERT_EQ(deps->Count(), 2);
    EXPECT_DOUBLE_EQ(deps->At(0).Price, 0.12);
    EXPECT_DOUBLE_EQ(deps->At(1).Price, 0.38);
    EXPECT_EQ(deps->At(0).Flags, 0x008);
    EXPECT_EQ(deps->At(0).Extra2, "5");
    EXPECT_EQ(deps->At(1).Extra1, "7");
    EXPECT_EQ(deps->At(1).Form, 1);

    auto* adv = w.FindData<TFDD_AdvLines>();
    ASSERT_EQ(adv->Count(), 3);
    EXPECT_EQ(adv->At(0).Text, "  ФИРМА ЕООД");
    EXPECT_EQ(adv->At(2).Flags, 31);  // bits above 16 are not kept

    auto* plues = w.FindData<TFDD_Plues>();
    ASSERT_EQ(plues->Count(), 2);
    EXPECT_EQ(plues->At(0).Barcodes, "111,222");
    EXPECT_DOUBLE_EQ(plues->At(1).Price, -0.5);
    EXPECT_EQ(plues->At(1).DepExtra, "x");
    EXPECT_EQ(plues->At(1).Extra2, "9");

    auto* custs = w.FindData<TFDD_Customers>();
    ASSERT_EQ(custs->Count(), 1);
    EXPECT_EQ(custs->At(0).Address2, "ул. Витоша 1");
    EXPECT_EQ(custs->At(0).Form, 1);

    const fs::path again = dir / "again.ini";
    w.SaveToFile(again.string());
    EXPECT_EQ(ReadBytes(again), ReadBytes(kGolden));
}

// A line break inside a value is written as blanks: the value can open no
// section and add no key of its own.
TEST(DeviceDataFile, LineBreaksInsideValuesCannotBreakTheFile) {
    TFDDataWriter w(TFDDataWriter::wmSaveFile, "");
    auto ops = std::make_unique<TFDD_Operators>();
    ops->Add({0, 1, "a\r\n[Plues]\r\n0=1|X|100|1|1|2|1|0|0|0|0", "1\n1=2|p|n", 0});
    w.AddData(std::move(ops));
    Lines lines;
    w.SaveToStrings(&lines);
    EXPECT_EQ(lines, (Lines{"[Cashiers]", "NameLength=0", "Version=0", "MaxCount=0",
                            "0=1|1 1=2 p n|a  [Plues]  0=1 X 100 1 1 2 1 0 0 0 0", ""}));

    TFDDataWriter back(TFDDataWriter::wmLoadFile, "");
    back.LoadFromStrings(&lines);
    EXPECT_EQ(back.DataCount(), 1);
    ASSERT_EQ(back.FindData<TFDD_Operators>()->Count(), 1);
}

TEST(DeviceDataFile, EmptyWriterWritesNoBytesAndAnEmptyFileLoadsNothing) {
    TempDir dir;
    const fs::path file = dir / "empty.ini";
    TFDDataWriter(TFDDataWriter::wmSaveFile, "").SaveToFile(file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
    w.LoadFromFile(file.string());
    EXPECT_EQ(w.DataCount(), 0);
}

TEST(DeviceDataFile, EmptyListsKeepTheirHeaderButEmptyYesNoIsLeftOut) {
    TFDDataWriter w(TFDDataWriter::wmSaveFile, "");
    w.AddData(std::make_unique<TFDD_BoolParams>());
    auto plues = std::make_unique<TFDD_Plues>();
    plues->NameLength = 12;
    plues->MaxCount = 300;
    w.AddData(std::move(plues));
    Lines lines;
    w.SaveToStrings(&lines);
    EXPECT_EQ(lines, (Lines{"[Plues]", "NameLength=12", "Version=0", "MaxCount=300", ""}));

    TFDDataWriter back(TFDDataWriter::wmLoadFile, "");
    back.LoadFromStrings(&lines);
    ASSERT_EQ(back.DataCount(), 1);
    auto* p = back.FindData<TFDD_Plues>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Count(), 0);
    EXPECT_EQ(p->NameLength, 12);
    EXPECT_EQ(p->MaxCount, 300);
    EXPECT_EQ(back.FindData<TFDD_BoolParams>(), nullptr);
}

// The strings a load of these lines leaves, or the failure text.
struct Loaded {
    std::unique_ptr<TFDDataWriter> w = std::make_unique<TFDDataWriter>(TFDDataWriter::wmLoadFile, "");
    std::string error;
};
Loaded Load(const Lines& lines) {
    Loaded l;
    try {
        l.w->LoadFromStrings(&lines);
    } catch (const std::exception& e) {
        l.error = e.what();
    }
    return l;
}

// The bar codes are the one field a round through the file may change: the
// loader drops the empty last item a trailing comma leaves, one per round,
// until none is left; commas in the other fields and every other byte are
// written as they were read.
TEST(DeviceDataFileLoad, BarCodesLoseOneTrailingCommaPerRound) {
    Lines lines{"[Plues]",
                "NameLength=40",
                "Version=1",
                "MaxCount=2600",
                "0=7|A|100|1|3|2|1|0000000000|0|0|0|d,,|,,,|x,,|y,",
                "1=8|B|100|1|3|2|1|0000000000|0|0|0|d|a,,b,|,|",
                ""};
    for (const std::string codes : {",,", ",", "", ""}) {
        auto l = Load(lines);
        ASSERT_EQ(l.error, "");
        Lines saved;
        l.w->SaveToStrings(&saved);
        Lines expected = lines;
        expected[4] = "0=7|A|100|1|3|2|1|0000000000|0|0|0|d,,|" + codes + "|x,,|y,";
        expected[5] = "1=8|B|100|1|3|2|1|0000000000|0|0|0|d|a,,b|,|";
        EXPECT_EQ(saved, expected) << "bar codes " << codes;
        lines = saved;
    }
}

TEST(DeviceDataFileLoad, GapInTheKeysEndsTheSection) {
    auto l = Load({"[Cashiers]", "0=1|1|A", "1=2|2|B", "3=4|4|D"});
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->Count(), 2);
    // A blank value is a gap too.
    l = Load({"[Cashiers]", "0=1|1|A", "1=   ", "2=3|3|C"});
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->Count(), 1);
}

TEST(DeviceDataFileLoad, YesNoValues) {
    auto l = Load({"[YesNoParameters]", "0=YES", "1=yes", "2=NO", "3=1", "4=  YES  "});
    ASSERT_EQ(l.error, "");
    auto* p = l.w->FindData<TFDD_BoolParams>();
    ASSERT_EQ(p->Count(), 5);
    const std::uint8_t expected[] = {1, 0, 0, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p->Get(i), expected[i]) << i;
}

TEST(DeviceDataFileLoad, HeaderValuesAndTheirDefaults) {
    struct Case {
        const char* section;
        const char* nameLength;
        const char* version;
        const char* maxCount;
        int expNameLength;
        int expVersion;
        int expMaxCount;
    };
    const Case cases[] = {
        {"Plues", "300", "1", "", 44, 1, 2600},  // low 8 bits
        {"Plues", "256", "", "x", 40, 0, 2600},  // 256 is 0, which becomes 40
        {"Departments", "", "257", "0", 40, 1, 10},
        {"Customers", "abc", "-1", "", 50, 255, 40000},
        {"Cashiers", "12", "0", "", 12, 0, 0},
        {"PaymentTypes", "1.5", "", "-3", 40, 0, -3},
        {"HeaderFooterLines", " 42 ", "2", "99", 42, 2, 99},  // values are trimmed
    };
    for (const Case& c : cases) {
        auto l = Load({std::string("[") + c.section + "]", std::string("NameLength=") + c.nameLength,
                       std::string("Version=") + c.version, std::string("MaxCount=") + c.maxCount});
        ASSERT_EQ(l.error, "") << c.section;
        auto* list = dynamic_cast<TFDD_List*>(l.w->GetData(0));
        ASSERT_NE(list, nullptr) << c.section;
        int nameLength = -1;
        if (auto* p = dynamic_cast<TFDD_Item*>(list)) nameLength = p->NameLength;
        if (auto* p = dynamic_cast<TFDD_Operators*>(list)) nameLength = p->NameLength;
        if (auto* p = dynamic_cast<TFDD_PayTypes*>(list)) nameLength = p->NameLength;
        if (auto* p = dynamic_cast<TFDD_AdvLines*>(list)) nameLength = p->NameLength;
        EXPECT_EQ(nameLength, c.expNameLength) << c.section;
        EXPECT_EQ(list->Version, c.expVersion) << c.section;
        EXPECT_EQ(list->MaxCount, c.expMaxCount) << c.section;
    }
}

TEST(DeviceDataFileLoad, DeviceInfoKeys) {
    auto l = Load({"[deviceinfo]", "fd_serial=  123  ", "FD_LineLength=300", "Other=x"});
    ASSERT_EQ(l.error, "");
    auto* info = l.w->FindData<TFDD_Info>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FD_Serial, "123");
    EXPECT_EQ(info->FD_LineLength, 44);
    EXPECT_EQ(info->FD_Model, "");
    l = Load({"[DeviceInfo]", "FD_LineLength=4x"});
    EXPECT_EQ(l.w->FindData<TFDD_Info>()->FD_LineLength, 0);
}

// How many keys each section reads.
TEST(DeviceDataFileLoad, EntryLimits) {
    auto linesOf = [](const std::string& section, const Lines& header, int keys, const std::string& value) {
        Lines lines{"[" + section + "]"};
        lines.insert(lines.end(), header.begin(), header.end());
        for (int i = 0; i < keys; ++i) lines.push_back(std::to_string(i) + "=" + value);
        return lines;
    };
    const std::string plu = "5|A|100|1|1|2|1|0000000000|0|0|0";
    struct Case {
        const char* name;
        Lines lines;
        int entries;
    };
    const Case cases[] = {
        {"PLUs of the binary form stop at key 5000",
         linesOf("Plues", {"Version=0", "MaxCount=9000"}, 5100, plu), 5001},
        {"PLUs of the text form go to MaxCount", linesOf("Plues", {"Version=1", "MaxCount=9000"}, 5100, plu),
         5100},
        {"PLUs up to MaxCount inclusive", linesOf("Plues", {"MaxCount=3"}, 10, plu), 4},
        {"PLUs, default MaxCount 2600", linesOf("Plues", {"Version=1"}, 2700, plu), 2601},
        {"departments up to MaxCount", linesOf("Departments", {"MaxCount=2"}, 5, "1|A|0|1|2|1"), 3},
        {"departments, default MaxCount 10", linesOf("Departments", {}, 20, "1|A|0|1|2|1"), 11},
        {"negative MaxCount reads nothing", linesOf("Departments", {"MaxCount=-1"}, 5, "1|A|0|1|2|1"), 0},
        {"negative MaxCount, customers", linesOf("Customers", {"MaxCount=-5"}, 5, "1|A|1"), 0},
        {"payment types stop at key 100", linesOf("PaymentTypes", {"MaxCount=5"}, 150, "1|0|A"), 101},
        {"yes/no parameters stop at key 100", linesOf("YesNoParameters", {}, 150, "YES"), 101},
    };
    for (const Case& c : cases) {
        auto l = Load(c.lines);
        ASSERT_EQ(l.error, "") << c.name;
        auto* list = dynamic_cast<TFDD_List*>(l.w->GetData(0));
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->Count(), c.entries) << c.name;
    }
}

TEST(DeviceDataFileLoad, FieldsOfEntries) {
    // A department that stops after its sixth field; the text form's extras
    // then read empty.
    auto l = Load({"[Departments]", "Version=1", "0=3|Хляб|150|2|1|4"});
    ASSERT_EQ(l.error, "");
    auto d = l.w->FindData<TFDD_SubGroups>()->At(0);
    EXPECT_EQ(d.Number, 3);
    EXPECT_DOUBLE_EQ(d.Price, 1.5);
    EXPECT_EQ(d.Group, 2);
    EXPECT_EQ(d.TaxGroup, 1);
    EXPECT_EQ(d.PayType, 4);
    EXPECT_EQ(d.Flags, 0);
    EXPECT_EQ(d.Extra1, "");
    EXPECT_EQ(d.Form, 1);

    // A "|" in a text field of the device's records (names, the extras,
    // the bar codes) is saved as a blank, so that the fields after it keep
    // their places when the file is loaded again.
    TFDDataWriter w(TFDDataWriter::wmSaveFile, "");
    auto deps = std::make_unique<TFDD_SubGroups>();
    deps->Version = 1;
    TFD_Department dep;
    dep.Number = 1;
    dep.Name = "a|b";
    dep.Extra1 = "1|2";
    dep.Extra2 = "3";
    deps->Add(dep);
    w.AddData(std::move(deps));
    auto plues = std::make_unique<TFDD_Plues>();
    plues->Version = 1;
    TFD_PLU plu;
    plu.Number = 4;
    plu.Name = "p";
    plu.DepExtra = "x|y";
    plu.Barcodes = "111|222";
    plu.Extra1 = "e|1";
    plu.Extra2 = "e2";
    plues->Add(plu);
    w.AddData(std::move(plues));
    Lines saved;
    w.SaveToStrings(&saved);
    l = Load(saved);
    ASSERT_EQ(l.error, "");
    d = l.w->FindData<TFDD_SubGroups>()->At(0);
    EXPECT_EQ(d.Name, "a b");
    EXPECT_EQ(d.Extra1, "1 2");
    EXPECT_EQ(d.Extra2, "3");
    const TFD_PLU pl = l.w->FindData<TFDD_Plues>()->At(0);
    EXPECT_EQ(pl.DepExtra, "x y");
    EXPECT_EQ(pl.Barcodes, "111 222");
    EXPECT_EQ(pl.Extra1, "e 1");
    EXPECT_EQ(pl.Extra2, "e2");

    // Names are cut to NameLength characters (Cyrillic counts one each),
    // identifiers to 15; blanks at the start of a later text field stay,
    // those at the end of the last one are trimmed with the value.
    l = Load({"[Customers]", "NameLength=3", "0=7|  Иванов|1234567890123456789|12345678901234567|Адрес|Б|МОЛ   "});
    ASSERT_EQ(l.error, "");
    auto c = l.w->FindData<TFDD_Customers>()->At(0);
    EXPECT_EQ(c.Name, "  И");
    EXPECT_EQ(c.EIK, "123456789012345");
    EXPECT_EQ(c.Extra, "123456789012345");
    EXPECT_EQ(c.Address1, "Адр");
    EXPECT_EQ(c.Address2, "Б");
    EXPECT_EQ(c.MOL, "МОЛ");

    // Cashier flags are read only in the text form; the name is not cut.
    l = Load({"[Cashiers]", "NameLength=2", "0=1|pw|Дълго име|1111"});
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->At(0).Flags, 0);
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->At(0).Name, "Дълго име");
    l = Load({"[Cashiers]", "Version=1", "0=1|pw|Име|0011"});
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->At(0).Flags, 12);

    // PLU bar codes: at most ten items in the text form; extras ignored in
    // the binary form.
    l = Load({"[Plues]", "Version=1", "0=1|A|0|1|1|2|1|0|0|0|0|d|1,2,3,4,5,6,7,8,9,10,11,12|e1|e2"});
    ASSERT_EQ(l.error, "");
    auto p = l.w->FindData<TFDD_Plues>()->At(0);
    EXPECT_EQ(p.Barcodes, "1,2,3,4,5,6,7,8,9,10");
    EXPECT_EQ(p.DepExtra, "d");
    EXPECT_EQ(p.Extra2, "e2");
    l = Load({"[Plues]", "0=1|A|0|1|1|2|1|0|0|0|0|d|1,2|e1|e2"});
    p = l.w->FindData<TFDD_Plues>()->At(0);
    EXPECT_EQ(p.Barcodes, "");
    EXPECT_EQ(p.DepExtra, "");
    EXPECT_EQ(p.Form, 0);

    // Numbers kept as bytes take the low 8 bits.
    l = Load({"[PaymentTypes]", "0=257|258|Карта", "[HeaderFooterLines]", "0=-1|LX|Ред"});
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.w->FindData<TFDD_PayTypes>()->At(0).Number, 1);
    EXPECT_EQ(l.w->FindData<TFDD_PayTypes>()->At(0).PayMap, 2);
    EXPECT_EQ(l.w->FindData<TFDD_AdvLines>()->At(0).Number, 255);
    EXPECT_EQ(l.w->FindData<TFDD_AdvLines>()->At(0).Flags, 16);
}

TEST(DeviceDataFileLoad, FailuresNameTheEntry) {
    struct Case {
        Lines lines;
        const char* message;
    };
    const Case cases[] = {
        {{"[Departments]", "0=1|Хляб|12.50|1|2|1|0|0|0000000000"},
         "Грешка при четене от файл!\r\nДепартаменти  [Departments][1]\r\n'12.50' is not a valid integer value"},
        {{"[Departments]", "0=1|A|0|1|2|1", "1=2|B"},
         "Грешка при четене от файл!\r\nДепартаменти  [Departments][2]\r\n'' is not a valid integer value"},
        {{"[PaymentTypes]", "0=1|0|A", "1=x|0|B"},
         "Грешка при четене от файл!\r\nВидове плащания  [PaymentTypes][1]\r\n'x' is not a valid integer value"},
        {{"[Cashiers]", "0=1 |pw|A"},
         "Грешка при четене от файл!\r\nКасиери  [Cashiers][0]\r\n'1 ' is not a valid integer value"},
        {{"[HeaderFooterLines]", "0=|P|Ред"},
         "Грешка при четене от файл!\r\nРекл.редове [HeaderFooterLines][0]\r\n'' is not a valid integer value"},
        {{"[Plues]", "0=1|A|0|1|1|2|1", "1=2|B|0|1|1|2|1", "2=3|C|2147483648|1|1|2|1"},
         "Грешка при четене от файл!\r\nАртикули [Plues][2]\r\n'2147483648' is not a valid integer value"},
        {{"[Customers]", "0=abc|Име|123"},
         "Грешка при четене от файл!\r\nКлиенти [Customers][0]\r\n'abc' is not a valid integer value"},
        {{"[Customers]", "0=0x10|Име|123"},
         "Грешка при четене от файл!\r\nКлиенти [Customers][0]\r\n'0x10' is not a valid integer value"},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.lines).error, c.message) << c.message;
}

// What was loaded before the failing entry stays; the failing entry is not
// added; later sections are not read.
TEST(DeviceDataFileLoad, FailureKeepsWhatCameBefore) {
    auto l = Load({"[Cashiers]", "0=1|1|A", "[Departments]", "0=1|A|0|1|2|1", "1=2|B|x", "2=3|C|0|1|2|1",
                   "[Plues]", "0=1|A|0|1|1|2|1"});
    ASSERT_NE(l.error, "");
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->Count(), 1);
    EXPECT_EQ(l.w->FindData<TFDD_SubGroups>()->Count(), 1);
    EXPECT_EQ(l.w->FindData<TFDD_Plues>(), nullptr);
}

TEST(DeviceDataFileLoad, SectionsAndContainers) {
    // A section line with nothing under it is no section.
    auto l = Load({"[Cashiers]", "", "; a comment", "[Plues]", "MaxCount=5"});
    EXPECT_EQ(l.w->FindData<TFDD_Operators>(), nullptr);
    EXPECT_NE(l.w->FindData<TFDD_Plues>(), nullptr);
    // Section names and keys in any letter case.
    l = Load({"[CASHIERS]", "VERSION=1", "0=1|1|A|1"});
    ASSERT_NE(l.w->FindData<TFDD_Operators>(), nullptr);
    EXPECT_EQ(l.w->FindData<TFDD_Operators>()->Version, 1);

    // Loading into a writer that holds a list appends to it and overwrites
    // its header; the same file twice gives every entry twice.
    TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
    auto plues = std::make_unique<TFDD_Plues>();
    TFD_PLU first;
    first.Number = 99;
    plues->Add(first);
    plues->NameLength = 7;
    w.AddData(std::move(plues));
    const Lines file{"[Plues]", "NameLength=20", "0=1|A|0|1|1|2|1"};
    w.LoadFromStrings(&file);
    w.LoadFromStrings(&file);
    ASSERT_EQ(w.DataCount(), 1);
    auto* p = w.FindData<TFDD_Plues>();
    ASSERT_EQ(p->Count(), 3);
    EXPECT_EQ(p->At(0).Number, 99);
    EXPECT_EQ(p->At(2).Number, 1);
    EXPECT_EQ(p->NameLength, 20);

    EXPECT_THROW(w.LoadFromStrings(nullptr), EAbort);
    EXPECT_THROW(w.SaveToStrings(nullptr), EAbort);
}

// The file on disk: any line end, a NUL ends the text.
TEST(DeviceDataFileLoad, LineEndsAndNul) {
    TempDir dir;
    const fs::path file = dir / "mixed.ini";
    WriteBytes(file, platform::Utf8ToCp1251("[Cashiers]\r0=1|1|Иван\n1=2|2|B\r\n2=3|3|C") + std::string(1, '\0') +
                         "\r\n3=4|4|D\r\n");
    TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
    w.LoadFromFile(file.string());
    auto* ops = w.FindData<TFDD_Operators>();
    ASSERT_EQ(ops->Count(), 3);
    EXPECT_EQ(ops->At(0).Name, "Иван");
}

// Each item of a list of lines is one line: a CR, LF or NUL inside it
// neither starts another line (or section) nor ends the rest.
TEST(DeviceDataFileLoad, EachItemIsOneLine) {
    const std::string nul(1, '\0');
    auto l = Load({"[Cashiers]", "0=1|1|A\r\n1=7|7|B", "1=2|2|C\n[Plues]\n0=5|X|1|1|1|1|1", "2=3|3|D" + nul + "E",
                   "3=4|4|F\rG"});
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.w->DataCount(), 1);
    auto* ops = l.w->FindData<TFDD_Operators>();
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(ops->Count(), 4);
    EXPECT_EQ(ops->At(0).Number, 1);
    EXPECT_EQ(ops->At(0).Name, "A\r\n1=7");
    EXPECT_EQ(ops->At(1).Number, 2);
    EXPECT_EQ(ops->At(1).Name, "C\n[Plues]\n0=5");
    EXPECT_EQ(ops->At(2).Name, "D" + nul + "E");
    EXPECT_EQ(ops->At(3).Name, "F\rG");
    EXPECT_EQ(l.w->FindData<TFDD_Plues>(), nullptr);
}

// A FIFO in a temporary folder, with no writer: opened for reading, it would
// block for ever.
std::string MakeFifo(const TempDir& dir) {
    const std::string fifo = (dir / "pipe.ini");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
}

TEST(DeviceDataFileLoad, FileFailuresAreWrapped) {
    TempDir dir;
    const std::string missing = (dir / "missing.ini");
    TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
    // A folder is no file either: the same text, not a read failure. Nor
    // is a FIFO (or any other file that is not a regular one): the load
    // must end, not wait for a writer.
    for (const std::string& name : {missing, dir.path(), MakeFifo(dir)}) {
        try {
            w.LoadFromFile(name);
            ADD_FAILURE() << name;
        } catch (const EAbort& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Неуспешно зареждане на данни от файл:\r\nФайла не съществува!\r\n" + name);
        }
    }
    const fs::path bad = dir / "bad.ini";
    WriteLines(bad, {"[Departments]", "0=1|Хляб|12.50|1|2|1|0|0|0000000000"});
    // A link is followed: the file it names is what loads.
    const fs::path link = dir / "link.ini";
    fs::create_symlink(bad, link);
    for (const fs::path& file : {bad, link}) {
        try {
            w.LoadFromFile(file.string());
            ADD_FAILURE() << file;
        } catch (const EAbort& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Неуспешно зареждане на данни от файл:\r\nГрешка при четене от файл!\r\n"
                      "Департаменти  [Departments][1]\r\n'12.50' is not a valid integer value")
                << file;
        }
    }
}

TEST(DeviceDataFileSave, PricesAndNumbers) {
    struct Case {
        double price;
        const char* hundredths;
    };
    const Case cases[] = {{0.125, "12"}, {0.375, "38"}, {1.005, "100"}, {0.29, "29"},  {-1.0, "-100"},
                          {0, "0"},      {12.5, "1250"}, {21474836.48, "2147483648"}};
    for (const Case& c : cases) {
        TFDDataWriter w(TFDDataWriter::wmSaveFile, "");
        auto deps = std::make_unique<TFDD_SubGroups>();
        TFD_Department d;
        d.Number = -3;
        d.Price = c.price;
        deps->Add(d);
        w.AddData(std::move(deps));
        Lines lines;
        w.SaveToStrings(&lines);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[4], std::string("0=-3||") + c.hundredths + "|0|0|0|0|0|0000000000") << c.price;
    }
    // A price beyond the 32-bit hundredths is written but fails to load.
    auto l = Load({"[Departments]", "0=1|A|2147483648|1|2|1"});
    EXPECT_NE(l.error.find("'2147483648' is not a valid integer value"), std::string::npos);
}

// Numbers in the file are the same whatever the regional settings: a
// decimal comma and a thousands separator change neither the bytes written
// nor what a load reads.
TEST(DeviceDataFileSave, NumbersIgnoreTheLocale) {
    TempDir dir;
    const fs::path file = dir / "data.ini";
    double price = 0;
    {
        CommaLocale comma;
        REQUIRE_COMMA_LOCALE(comma);
        FullWriter()->SaveToFile(file.string());
        TFDDataWriter w(TFDDataWriter::wmLoadFile, "");
        w.LoadFromFile(kGolden.string());
        price = w.FindData<TFDD_Plues>()->At(0).Price;
    }
    EXPECT_EQ(ReadBytes(file), ReadBytes(kGolden));
    EXPECT_DOUBLE_EQ(price, 1.2);
}

// A failed save leaves the old file as it was: the new text goes into a
// file beside it first. Here the file beside it cannot be made (its name
// would be too long), the old file keeps its bytes.
TEST(DeviceDataFileSave, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / (std::string(250, 'd') + ".ini");
    WriteBytes(file, "old content\r\n");
    try {
        FullWriter()->SaveToFile(file.string());
        FAIL() << "the save should have failed";
    } catch (const EAbort& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Неуспешен запис на данни във файл:\r\n", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadBytes(file), "old content\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // An existing file is replaced as a whole.
    const fs::path normal = dir / "data.ini";
    WriteBytes(normal, std::string(5000, 'x'));
    FullWriter()->SaveToFile(normal.string());
    EXPECT_EQ(ReadBytes(normal), ReadBytes(kGolden));

    try {
        FullWriter()->SaveToFile("");
        FAIL();
    } catch (const EAbort& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Неуспешен запис на данни във файл:\r\n", 0), 0u);
    }
}

TEST(DeviceDataFileRoutines, ExtractTokenReplaceDelimiterLimitCommaList) {
    struct TokCase {
        std::string s, token, rest;
    };
    for (const TokCase& c : {TokCase{"a|b|c", "a", "b|c"}, TokCase{"abc", "abc", ""}, TokCase{"", "", ""},
                             TokCase{"|x", "", "x"}, TokCase{"x|", "x", ""}}) {
        std::string s = c.s, tok = "junk";
        TFDDataWriter::ExtractToken(s, '|', tok);
        EXPECT_EQ(tok, c.token) << c.s;
        EXPECT_EQ(s, c.rest) << c.s;
    }
    EXPECT_EQ(TFDDataWriter::ReplaceDelimiter("a|b||"), "a b  ");
    EXPECT_EQ(TFDDataWriter::ReplaceDelimiter("Жи|в"), "Жи в");

    struct LimCase {
        std::string in, out;
    };
    for (const LimCase& c : {LimCase{"", ""}, LimCase{"1,2,3", "1,2,3"}, LimCase{"1,,3", "1,,3"},
                             LimCase{"1,2,", "1,2"}, LimCase{" a , b", " a , b"},
                             LimCase{"1,2,3,4,5,6,7,8,9,10,11", "1,2,3,4,5,6,7,8,9,10"},
                             LimCase{"1,2,3,4,5,6,7,8,9,10,", "1,2,3,4,5,6,7,8,9,10"}, LimCase{",", ""}})
        EXPECT_EQ(TFDDataWriter::LimitCommaList(c.in), c.out) << c.in;
}

// A trailing comma leaves an empty last item, which is dropped; an empty
// item before it stays. So each pass takes exactly one trailing comma off,
// until none is left. Cutting at ten items can itself leave one.
TEST(DeviceDataFileRoutines, LimitCommaListDropsOneTrailingCommaPerPass) {
    struct Case {
        std::string in;
        std::vector<std::string> passes;  // what each pass gives, in turn
    };
    const Case cases[] = {
        {",", {""}},
        {",,", {",", ""}},
        {"a,,", {"a,", "a"}},
        {",a,,", {",a,", ",a"}},
        {"a,,b,,,", {"a,,b,,", "a,,b,", "a,,b"}},
        // Thirteen empty items: the first ten stay.
        {std::string(12, ','),
         {std::string(9, ','), std::string(8, ','), std::string(7, ','), std::string(6, ','),
          std::string(5, ','), std::string(4, ','), std::string(3, ','), std::string(2, ','), ",", ""}},
        // The eleventh item is cut; the empty tenth before it becomes the last.
        {"1,2,3,4,5,6,7,8,9,,11", {"1,2,3,4,5,6,7,8,9,", "1,2,3,4,5,6,7,8,9"}},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        for (const std::string& expected : c.passes) {
            s = TFDDataWriter::LimitCommaList(s);
            EXPECT_EQ(s, expected) << c.in;
        }
    }
}

// The serial number read from the device goes into the file name of the
// save after a read; whatever it holds, the file stays in the folder named.
TEST(DeviceDataFileRoutines, FileNameWithSerial) {
    struct Case {
        std::string name, serial, result;
    };
    const Case cases[] = {
        {"/tmp/dir/data.ini", "12345678", "/tmp/dir/data_12345678.ini"},
        {"/tmp/dir.x/data", "12345678", "/tmp/dir.x/data_12345678"},
        {"data", "1", "data_1"},
        {"a.b.ini", "1", "a.b_1.ini"},
        {"dir/.ini", "1", "dir/_1.ini"},
        {"d/data.ini", "", "d/data_.ini"},
        {"d/data.ini", "../../etc/x", "d/data_.._.._etc_x.ini"},
        {"d/data.ini", "A\\B\r\nC\tD\x7f", "d/data_A_B__C_D_.ini"},
        {"d/data.ini", "ДТ 1", "d/data_ДТ 1.ini"},
    };
    for (const Case& c : cases) EXPECT_EQ(fddfile::FileNameWithSerial(c.name, c.serial), c.result) << c.serial;
}

TEST(DeviceDataFileRoutines, StrToInt) {
    EXPECT_EQ(fddfile::StrToInt("0"), 0);
    EXPECT_EQ(fddfile::StrToInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(fddfile::StrToInt("2147483647"), INT32_MAX);
    EXPECT_EQ(fddfile::StrToInt("+7"), 7);
    EXPECT_EQ(fddfile::StrToInt("007"), 7);
    for (const char* bad : {"", "-", "+", " 1", "1 ", "1,000", "1.0", "2147483648", "-2147483649", "--1", "+-1",
                            "99999999999999999999999"})
        EXPECT_THROW(fddfile::StrToInt(bad), EConvertError) << bad;
}

// ---- the load and save jobs of a writer of the base class ----

class FileJobs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TFDDataWriter::LiveWriters(), 0); }
    void TearDown() override { ASSERT_TRUE(d.RunUntilWritersGone(std::chrono::seconds(20))); }

    // Starts w and runs the loop until its one event; the error text, or
    // "" after the completion event.
    std::string Run(TFDDataWriter* w, std::function<void(TFDDataWriter*)> onDone = nullptr) {
        w->OnDone = [&, onDone](TFDDataWriter* s) {
            ++events;
            if (onDone) onDone(s);
        };
        w->OnError = [&](TFDDataWriter* s) {
            ++events;
            error = s->ErrorText;
        };
        w->Start();
        EXPECT_TRUE(d.RunUntilWritersGone());
        EXPECT_EQ(events, 1);
        return error;
    }

    TestDispatcher d;
    int events = 0;
    std::string error;
};

TEST_F(FileJobs, SaveThenLoad) {
    TempDir dir;
    const std::string file = (dir / "job.ini");
    auto w = FullWriter();
    auto* saver = new TFDDataWriter(TFDDataWriter::wmSaveFile, file, &d);
    for (auto& item : w->Items) saver->AddData(std::move(item));
    w.reset();  // a writer that still exists would keep the loop waiting
    EXPECT_EQ(Run(saver), "");
    EXPECT_EQ(ReadBytes(file), ReadBytes(kGolden));

    events = 0;
    int plues = -1;
    auto* loader = new TFDDataWriter(TFDDataWriter::wmLoadFile, file, &d);
    EXPECT_EQ(Run(loader, [&](TFDDataWriter* s) { plues = s->FindData<TFDD_Plues>()->Count(); }), "");
    EXPECT_EQ(plues, 2);
}

TEST_F(FileJobs, Failures) {
    TempDir dir;
    const std::string missing = (dir / "none.ini");
    const std::string fifo = MakeFifo(dir);
    struct Case {
        std::uint8_t mode;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {TFDDataWriter::wmLoadFile, "", "Не е зададен файл!"},
        {TFDDataWriter::wmSaveFile, "", "Не е зададен файл!"},
        // Checked before the load: the text comes unwrapped.
        {TFDDataWriter::wmLoadFile, missing, "Файла не съществува!\r\n" + missing},
        {TFDDataWriter::wmLoadFile, dir.path(), "Файла не съществува!\r\n" + dir.path()},
        {TFDDataWriter::wmLoadFile, fifo, "Файла не съществува!\r\n" + fifo},
        {TFDDataWriter::wmRead, missing, "Internal system error!\r\nOperation not sypported by thi sclass!!!"},
        {TFDDataWriter::wmWrite, "", "Internal system error!\r\nOperation not sypported by thi sclass!!!"},
    };
    for (const Case& c : cases) {
        events = 0;
        error.clear();
        EXPECT_EQ(Run(new TFDDataWriter(c.mode, c.file, &d)), c.error) << int(c.mode);
    }
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
