// Programming data end to end: the device link over a real termios port on a
// pseudo-terminal, against the simulated device of each type. Every kind of
// record a type serves is read, written and read back; the simulator keeps
// what was written in its own model (binary types) or device files (text
// types), which the tests look at directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimFiles.h"
#include "devicesim/SimProgData.h"
#include "platform/Cp1251.h"
#include "support/SimLinkFixture.h"

namespace {

// Runs the link's programming-data calls (header lines, payments, yes/no parameters, departments,
// cashiers, PLUs and customers) against the simulator of each device type over a pseudo-terminal.
// Each test checks both the values read back and what the simulator stored: the SimProgData model
// for binary types, the SimFiles device files for text types. ProgDataE2E starts the simulator for
// a named type and takes the numeric type the link learned. The text fixtures also fill the device
// files and clear the log of received writes. W, Pad and PadU build expected device bytes and
// blank-padded strings.
std::string W(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

// resize pads with blanks when the string is shorter and truncates when it is longer, so the
// result is always exactly n bytes.
std::string Pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// A UTF-8 text blank-padded to n characters (each Cyrillic letter is one
// character on the device).
std::string PadU(const std::string& utf8, std::size_t n) { return platform::Cp1251ToUtf8(Pad(W(utf8), n)); }

// One refused PUT of a payment record.
fdsim::FilePutFault StorageFull(const std::string& key) {
    // path and keyPrefix pick which PUT is refused. With count 1 only one PUT is refused, and
    // refuse is the status line the device sends back.
    fdsim::FilePutFault f;
    f.path = "/fd0/4/pay";
    f.keyPrefix = key;
    f.count = 1;
    f.refuse = "ERROR 9: Storage full";
    return f;
}

class ProgDataE2E : public SimLinkTest {
protected:
    explicit ProgDataE2E(const char* type) : SimLinkTest(type, /*learnType=*/true) {}

    // After the base SetUp, link->DeviceType holds the type the link learned, and each test passes
    // that number back into the calls.
    void SetUp() override {
        SimLinkTest::SetUp();
        type = link->DeviceType;
    }

    // These reach the two stores the tests inspect: the record model used by binary types and the
    // device files used by text types.
    fdsim::SimProgData& Model() { return sim->Module<fdsim::SimProgData>(); }
    fdsim::SimFiles& Files() { return sim->Module<fdsim::SimFiles>(); }
    // How many frames the device received.
    std::size_t Frames() { return SimLinkTest::Frames().size(); }

    // Stays 0 until SetUp. The first test of each type pins its number: 1 ECR, 2 FPR, 5 FUVAS, 6
    // ETR, 7 FTR.
    std::uint8_t type = 0;
};

class ProgDataEcrE2E : public ProgDataE2E {
protected:
    ProgDataEcrE2E() : ProgDataE2E("ECR") {}
};
class ProgDataFprE2E : public ProgDataE2E {
protected:
    ProgDataFprE2E() : ProgDataE2E("FPR") {}
};
// The text types start from the filled device files.
class ProgDataTextE2E : public ProgDataE2E {
protected:
    explicit ProgDataTextE2E(const char* t) : ProgDataE2E(t) {}
    void SetUp() override {
        ProgDataE2E::SetUp();
        // The text types read from the device files, so these are filled from the model first.
        // Clearing the received log afterwards makes Received() hold only PUTs that the test
        // itself causes.
        Model().FillDeviceFiles();
        Files().ClearReceived();
    }
};
class ProgDataEtrE2E : public ProgDataTextE2E {
protected:
    ProgDataEtrE2E() : ProgDataTextE2E("ETR") {}
};
class ProgDataFtrE2E : public ProgDataTextE2E {
protected:
    ProgDataFtrE2E() : ProgDataTextE2E("FTR") {}
};
class ProgDataFuvasE2E : public ProgDataTextE2E {
protected:
    ProgDataFuvasE2E() : ProgDataTextE2E("FUVAS") {}
};

// ---------------------------------------------------------------- ECR

TEST_F(ProgDataEcrE2E, HeaderLines) {
    ASSERT_EQ(type, 1);
    Model().SetHeaderLine(7, W("Довиждане"), 0x10);
    TFD_AdvLines lines;
    lines.Lines[9] = "keep";
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 8);
    EXPECT_EQ(lines.LineLen, 24);
    EXPECT_EQ(lines.Lines[0], PadU("ЕКСПРЕС ООД", 24));
    EXPECT_EQ(lines.Flags[0], 0x13);
    EXPECT_EQ(lines.Lines[4], std::string(24, ' '));
    EXPECT_EQ(lines.Flags[4], 0x01);
    EXPECT_EQ(lines.Lines[7], PadU("Довиждане", 24));
    EXPECT_EQ(lines.Flags[7], 0x02);
    EXPECT_EQ(lines.Lines[9], "keep");
}

// A register whose header lines have length 0 answers the attribute bytes
// alone: eight flags and eight empty lines.
TEST_F(ProgDataEcrE2E, HeaderLinesOfLengthZero) {
    // Command 0x11 is made to answer eight attribute bytes and no text; eight lines in eight bytes
    // gives a line length of 0.
    sim->Module<fdsim::SimBinary>().SetAnswer(0x11, std::string("\xFF\x92\x61\x10\x00\xFF\x00\x02", 8));
    TFD_AdvLines lines;
    lines.Lines[2] = "old";
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 8);
    EXPECT_EQ(lines.LineLen, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(lines.Flags.begin(), lines.Flags.begin() + 8),
              (std::vector<std::uint8_t>{0x01, 0x13, 0x00, 0x02, 0x00, 0x01, 0x00, 0x10}));
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(lines.Lines[i], "") << i;
}

TEST_F(ProgDataEcrE2E, PaymentsReadWrittenAndReadBack) {
    TFD_Payments pay;
    ASSERT_TRUE(link->ReadPayments(type, pay)) << link->LastError;
    EXPECT_EQ(pay.Count, 4);
    EXPECT_EQ(pay.NameLen, 6);
    EXPECT_EQ(pay.Names[0], "В БРОЙ");
    EXPECT_EQ(pay.Names[3], "КАРТА ");

    // The names go in as UTF-8; the fourth is longer than the 6-character field, and the model
    // stores it cut to 6 characters in the device code page.
    pay.Names[1] = "ВАУЧЕР";
    pay.Names[3] = "ДЕБИТНА КАРТА";  // cut to 6
    ASSERT_TRUE(link->WritePayments(type, pay)) << link->LastError;
    EXPECT_EQ(Model().EcrPayments()[3], W("ДЕБИТН"));
    // The write sets every per-payment value in the model to 100, the same values the raw 0x1B
    // answer below carries.
    EXPECT_EQ(Model().EcrPaymentValues(), (std::array<std::uint16_t, 4>{100, 100, 100, 100}));

    TFD_Payments back;
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Names[0], "В БРОЙ");
    EXPECT_EQ(back.Names[1], "ВАУЧЕР");
    EXPECT_EQ(back.Names[3], "ДЕБИТН");
}

TEST_F(ProgDataEcrE2E, YesNoParametersReadWrittenAndReadBack) {
    TFDComm::TBoolParams params{};
    ASSERT_TRUE(link->ReadBoolParams(type, params)) << link->LastError;
    // Only entries 0 and 3 read true, matching the two FF FF words at bytes 0 and 6 of the raw
    // 0x13 answer below.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(params[i], i == 0 || i == 3) << i;

    params = {};
    params[1] = params[15] = true;
    ASSERT_TRUE(link->WriteBoolParams(type, params)) << link->LastError;
    // Each true entry is stored as the 16-bit word 0xFFFF and each false entry as 0.
    EXPECT_EQ(Model().BoolParams()[1], 0xFFFF);
    EXPECT_EQ(Model().BoolParams()[0], 0x0000);

    TFDComm::TBoolParams back{};
    ASSERT_TRUE(link->ReadBoolParams(type, back)) << link->LastError;
    EXPECT_EQ(back, params);
}

TEST_F(ProgDataEcrE2E, DepartmentsReadWrittenAndReadBack) {
    std::uint16_t count = 0;
    ASSERT_TRUE(link->GetDepartmentCount(type, count)) << link->LastError;
    EXPECT_EQ(count, 10);

    TFD_Department dep;
    ASSERT_TRUE(link->ReadDepartment(type, 2, dep)) << link->LastError;
    EXPECT_EQ(dep.Form, 0);
    EXPECT_EQ(dep.Number, 2);
    EXPECT_EQ(dep.Name, PadU("НАПИТКИ", 12));
    EXPECT_DOUBLE_EQ(dep.Price, 1.5);
    EXPECT_EQ(dep.Group, 2);
    EXPECT_EQ(dep.TaxGroup, 1);
    EXPECT_EQ(dep.PayType, 1);
    EXPECT_EQ(dep.Flags, 0x001);

    TFD_Department d;
    d.Number = 7;
    d.Name = "Плодове";
    d.Price = 12.34;
    d.Group = 3;
    d.TaxGroup = 4;
    d.PayType = 2;
    // The model keeps the device's own encoding, and the read below restores the caller's values.
    // Price 12.34 is stored as 1234 hundredths. Group 3 and TaxGroup 4 are stored one lower, as 2
    // and 3. Flags 0x024 are stored shifted right one bit, as 0x12.
    d.Flags = 0x020 | 0x004;
    ASSERT_TRUE(link->WriteDepartment(type, d)) << link->LastError;
    const auto stored = Model().Department(7);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->price, 1234);
    EXPECT_EQ(stored->groupByte, 2);
    EXPECT_EQ(stored->vatByte, 3);
    EXPECT_EQ(stored->payType, 2);
    EXPECT_EQ(stored->flags, 0x12);
    EXPECT_EQ(stored->name, Pad(W("Плодове"), 12));

    TFD_Department back;
    ASSERT_TRUE(link->ReadDepartment(type, 7, back)) << link->LastError;
    EXPECT_EQ(back.Number, 7);
    EXPECT_EQ(back.Name, PadU("Плодове", 12));
    EXPECT_DOUBLE_EQ(back.Price, 12.34);
    EXPECT_EQ(back.Group, 3);
    EXPECT_EQ(back.TaxGroup, 4);
    EXPECT_EQ(back.PayType, 2);
    EXPECT_EQ(back.Flags, 0x024);

    // A negative price travels as a signed number.
    d.Price = -0.5;
    // The price field is signed: -0.5 is -50 hundredths, and the raw record below stores -100 as
    // FF FF FF 9C.
    ASSERT_TRUE(link->WriteDepartment(type, d)) << link->LastError;
    ASSERT_TRUE(link->ReadDepartment(type, 7, back)) << link->LastError;
    EXPECT_DOUBLE_EQ(back.Price, -0.5);

    // A number the device does not hold.
    EXPECT_FALSE(link->ReadDepartment(type, 11, back));
    // The ECR holds 10 departments; asking for number 11 gets a short answer, and the call fails
    // with this message.
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
}

TEST_F(ProgDataEcrE2E, CashiersReadWrittenAndReadBack) {
    std::uint16_t count = 0;
    ASSERT_TRUE(link->GetCashierCount(type, count)) << link->LastError;
    EXPECT_EQ(count, 8);

    // A password reads as eight digits because the device holds four bytes of packed decimal, two
    // digits per byte. The raw 0x1A answer below carries 12 34 00 00 for 12340000.
    TFD_Cashier c;
    ASSERT_TRUE(link->ReadCashier(type, 1, c)) << link->LastError;
    EXPECT_EQ(c.Number, 1);
    EXPECT_EQ(c.Name, PadU("ИВАН", 12));
    EXPECT_EQ(c.Password, "12340000");

    TFD_Cashier n;
    n.Number = 3;
    n.Name = "Петя Иванова";
    n.Password = "9081";
    ASSERT_TRUE(link->WriteCashier(type, n)) << link->LastError;
    const auto stored = Model().Cashier(3);
    ASSERT_TRUE(stored.has_value());
    // The digits of 9081 are packed two per byte and padded with zero bytes: 0x90 0x81 0x00 0x00.
    EXPECT_EQ(stored->password, (std::array<std::uint8_t, 4>{0x90, 0x81, 0x00, 0x00}));

    TFD_Cashier back;
    ASSERT_TRUE(link->ReadCashier(type, 3, back)) << link->LastError;
    EXPECT_EQ(back.Number, 3);
    EXPECT_EQ(back.Name, "Петя Иванова");
    EXPECT_EQ(back.Password, "90810000");

    // A number beyond 32 bits and one with a plus sign are numbers too:
    // their first eight characters go out, the sign as the digit 0.
    n.Password = "2147483648";
    ASSERT_TRUE(link->WriteCashier(type, n)) << link->LastError;
    // 2147483648 keeps its first eight digits, 21474836, packed as 21 47 48 36. "+12" becomes 012,
    // packed as 01 20 00 00.
    EXPECT_EQ(Model().Cashier(3)->password, (std::array<std::uint8_t, 4>{0x21, 0x47, 0x48, 0x36}));
    n.Password = "+12";
    ASSERT_TRUE(link->WriteCashier(type, n)) << link->LastError;
    EXPECT_EQ(Model().Cashier(3)->password, (std::array<std::uint8_t, 4>{0x01, 0x20, 0x00, 0x00}));

    // A refused password leaves the device untouched.
    const std::size_t frames = Frames();
    n.Password = "12ab";
    // The frame count is unchanged, so a password with letters was refused before anything was
    // sent.
    EXPECT_FALSE(link->WriteCashier(type, n));
    EXPECT_EQ(Frames(), frames);
}

TEST_F(ProgDataEcrE2E, PlusReadWrittenAndReadBack) {
    std::uint16_t len = 0, count = 0;
    ASSERT_TRUE(link->GetPluNameLength(type, len)) << link->LastError;
    EXPECT_EQ(len, 18);
    ASSERT_TRUE(link->GetPluCount(type, count)) << link->LastError;
    EXPECT_EQ(count, 3000);

    TFD_PLU plu;
    ASSERT_TRUE(link->ReadPlu(type, 1, plu)) << link->LastError;
    EXPECT_EQ(plu.Name, PadU("ХЛЯБ", 18));
    EXPECT_DOUBLE_EQ(plu.Price, 1.2);

    TFD_PLU p;
    p.Number = 2999;
    p.Name = "Кисело мляко 3.6%";
    p.Price = 1.875;  // a tie: 188 hundredths
    p.Group = 2;
    p.TaxGroup = 3;
    p.PayType = 4;
    p.Department = 9;
    p.Flags = 0x001 | 0x002;
    p.Barcodes = "ignored on this device";
    // The name length read from the device is passed in, and the name is cut or padded to that
    // width.
    ASSERT_TRUE(link->WritePlu(type, p, static_cast<std::uint8_t>(len))) << link->LastError;
    const auto stored = Model().Plu(2999);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->price, 188);
    // PayType 4 is stored as 3, one lower, and Flags 0x003 as 0x05. Reading back restores 4 and
    // 0x003.
    EXPECT_EQ(stored->payTypeByte, 3);
    EXPECT_EQ(stored->department, 9);
    EXPECT_EQ(stored->flags, 0x05);

    TFD_PLU back;
    back.Barcodes = "stale";
    ASSERT_TRUE(link->ReadPlu(type, 2999, back)) << link->LastError;
    EXPECT_EQ(back.Form, 0);
    EXPECT_EQ(back.Number, 2999);
    EXPECT_EQ(back.Name, PadU("Кисело мляко 3.6%", 18));
    // 1.875 went out as 188 hundredths, so it reads back as 1.88.
    EXPECT_DOUBLE_EQ(back.Price, 1.88);
    EXPECT_EQ(back.Group, 2);
    EXPECT_EQ(back.TaxGroup, 3);
    EXPECT_EQ(back.PayType, 4);
    EXPECT_EQ(back.Department, 9);
    EXPECT_EQ(back.Flags, 0x003);
    // The binary record has no bar codes, so the read clears the caller's stale value.
    EXPECT_EQ(back.Barcodes, "");

    // A device with 12-character names.
    Model().SetPluNameWidth(12);
    // The model's width and the length byte the device reports both change. GetPluNameLength is
    // asked again, so that the write cuts the name to 12.
    sim->Module<fdsim::SimBinary>().SetLineLengthByte(0x20);
    ASSERT_TRUE(link->GetPluNameLength(type, len)) << link->LastError;
    EXPECT_EQ(len, 12);
    ASSERT_TRUE(link->WritePlu(type, p, static_cast<std::uint8_t>(len))) << link->LastError;
    ASSERT_TRUE(link->ReadPlu(type, 2999, back)) << link->LastError;
    EXPECT_EQ(back.Name, PadU("Кисело мляко", 12));
    EXPECT_EQ(back.Department, 9);
}

// The simulator's answers against the record layouts, byte for byte.
TEST_F(ProgDataEcrE2E, SimulatorAnswersFollowTheRecordLayouts) {
    // dev builds the device's own bytes: code-page text padded to width, with every byte at or
    // above 0xC0 lowered by 0x40.
    const auto dev = [](const std::string& utf8, std::size_t width) {
        std::string s = Pad(W(utf8), width);
        for (char& c : s) {
            if (static_cast<unsigned char>(c) >= 0xC0) c = static_cast<char>(static_cast<unsigned char>(c) - 0x40);
        }
        return s;
    };
    const auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int x : b) s.push_back(static_cast<char>(x));
        return s;
    };
    // ask sends one raw command with data as its payload; SendFDCommand leaves the answer in data,
    // which is returned as a string.
    const auto ask = [&](std::uint8_t cmd, std::initializer_list<int> payload) {
        TCmdBuffer data;
        for (int x : payload) data.push_back(static_cast<std::uint8_t>(x));
        EXPECT_TRUE(link->SendFDCommand(cmd, 1, data)) << link->LastError;
        return std::string(data.begin(), data.end());
    };
    const std::string z4(4, '\0');

    // The record starts with the number 2 in two bytes, followed by the price 150 in four
    // big-endian bytes, which reads as 1.50.
    EXPECT_EQ(ask(0x17, {0, 2}), bytes({0, 2, 0, 0, 0, 150, 1, 0}) + z4 + dev("НАПИТКИ", 12) + bytes({1, 1}) + z4);
    EXPECT_EQ(ask(0x1A, {0, 1}), bytes({0, 1}) + dev("ИВАН", 12) + bytes({0x12, 0x34, 0, 0, 0, 0}));
    EXPECT_EQ(ask(0x16, {0, 1}),
              bytes({0, 1, 0, 0, 0, 120}) + z4 + bytes({0, 1}) + z4 + dev("ХЛЯБ", 18) + bytes({0, 1, 0}) + z4);
    // Thirty-two bytes hold sixteen 16-bit words, and words 0 and 3 are set.
    std::string params(32, '\0');
    params.replace(0, 2, "\xFF\xFF");
    params.replace(6, 2, "\xFF\xFF");
    EXPECT_EQ(ask(0x13, {}), params);
    EXPECT_EQ(ask(0x1B, {}), bytes({0, 100, 0, 100, 0, 100, 0, 100}) + dev("В БРОЙ", 6) + dev("ЧЕК", 6) +
                                 dev("ТАЛОН", 6) + dev("КАРТА", 6));
    const std::string lines = ask(0x11, {});
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.substr(0, 25), "\x92" + dev("ЕКСПРЕС ООД", 24));
    EXPECT_EQ(lines.substr(100, 25), "\xFF" + std::string(24, ' '));

    // A write is kept as it came and read back unchanged.
    const std::string record = bytes({0, 9, 0xFF, 0xFF, 0xFF, 0x9C, 4, 5}) + z4 + dev("ЗЕЛЕНЧУК", 12) +
                               bytes({3, 0x17}) + z4;
    TCmdBuffer data(record.begin(), record.end());
    // 0x47 writes a record in the same layout that 0x17 answers. The write's answer is empty, and
    // the read returns the same bytes, including the price -100.
    ASSERT_TRUE(link->SendFDCommand(0x47, 1, data)) << link->LastError;
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(ask(0x17, {0, 9}), record);
    EXPECT_EQ(Model().Department(9)->price, -100);
    EXPECT_EQ(Model().Department(9)->name, Pad(W("ЗЕЛЕНЧУК"), 12));
    // The model refused no write during the whole exchange.
    EXPECT_EQ(Model().RefusedWrites(), 0);
}

TEST_F(ProgDataEcrE2E, NoCustomersHere) {
    std::uint16_t n = 0;
    // The name length is given without asking the device, while the count and the record are
    // refused. The simulator logged no requests at all.
    ASSERT_TRUE(link->GetCustomerNameLength(type, n));
    EXPECT_EQ(n, 20);
    EXPECT_FALSE(link->GetCustomerCount(type, n));
    EXPECT_EQ(link->LastError, "Устроиството не поддържа тази функция");
    TFD_Customer c;
    EXPECT_FALSE(link->ReadCustomer(type, 1, c));
    EXPECT_EQ(link->LastError, "Устройството не поддържа тази функция");
    EXPECT_EQ(sim->Requests().size(), 0u);
}

// ---------------------------------------------------------------- printer

TEST_F(ProgDataFprE2E, HeaderLinesInTwoAnswers) {
    ASSERT_EQ(type, 2);
    Model().SetHeaderLine(9, W("КРАЙ"), 0x80);
    TFD_AdvLines lines;
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 10);
    EXPECT_EQ(lines.LineLen, 36);
    EXPECT_EQ(lines.Lines[0], PadU("ЕКСПРЕС ООД", 36));
    EXPECT_EQ(lines.Lines[6], PadU("БЛАГОДАРИМ ВИ!", 36));
    EXPECT_EQ(lines.Flags[6], 0x04);
    EXPECT_EQ(lines.Lines[9], PadU("КРАЙ", 36));
    EXPECT_EQ(lines.Flags[9], 0x01);
    EXPECT_EQ(Frames(), 2u);
}

TEST_F(ProgDataFprE2E, PaymentsReadWrittenAndReadBack) {
    TFD_Payments pay;
    ASSERT_TRUE(link->ReadPayments(type, pay)) << link->LastError;
    EXPECT_EQ(pay.Count, 8);
    EXPECT_EQ(pay.NameLen, 12);
    EXPECT_EQ(pay.Names[7], PadU("КАРТИ", 12));

    pay.Names[0] = "В БРОЙ ЛЕВА";
    pay.Names[7] = "ДЕБИТНИ КАРТИ";
    ASSERT_TRUE(link->WritePayments(type, pay)) << link->LastError;
    TFD_Payments back;
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Names[0], PadU("В БРОЙ ЛЕВА", 12));
    // The 13-character name is cut to the 12-character field, while names that fit read back
    // blank-padded to 12.
    EXPECT_EQ(back.Names[7], "ДЕБИТНИ КАРТ");
    EXPECT_EQ(back.Names[1], pay.Names[1]);

    // Four wide names on another printer.
    Model().SetPrinterPayments({W("БРОЙ"), W("ЧЕК"), W("КАРТА"), W("ВАУЧЕР")}, 20);
    // The model now holds four payments, 20 characters wide. The read adopts that count and width,
    // and the write pads to 20.
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Count, 4);
    EXPECT_EQ(back.NameLen, 20);
    back.Names[2] = "КРЕДИТНА КАРТА";
    ASSERT_TRUE(link->WritePayments(type, back)) << link->LastError;
    EXPECT_EQ(Model().PrinterPayments()[2], Pad(W("КРЕДИТНА КАРТА"), 20));
}

// Type 3 is never reported by a device but is served as a printer: the
// same frames with frame numbers, the same layouts.
TEST_F(ProgDataFprE2E, TypeThreeIsServedAsAPrinter) {
    TFD_AdvLines lines;
    // Type 3 is passed as a literal, not taken from the device.
    ASSERT_TRUE(link->ReadAdvLines(3, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 10);
    EXPECT_EQ(lines.LineLen, 36);
    EXPECT_EQ(lines.Lines[7], PadU("ЗАПОВЯДАЙТЕ ПАК", 36));
    EXPECT_EQ(lines.Flags[7], 0x08);

    TFD_Payments pay;
    ASSERT_TRUE(link->ReadPayments(3, pay)) << link->LastError;
    EXPECT_EQ(pay.Count, 8);
    EXPECT_EQ(pay.NameLen, 12);
    pay.Names[4] = "ВАУЧЕР";
    ASSERT_TRUE(link->WritePayments(3, pay)) << link->LastError;
    TFD_Payments back;
    ASSERT_TRUE(link->ReadPayments(3, back)) << link->LastError;
    EXPECT_EQ(back.Names[4], PadU("ВАУЧЕР", 12));
    EXPECT_EQ(Model().RefusedWrites(), 0);

    TFD_Department d;
    // Departments stay refused for type 3, with the same message a printer gets.
    EXPECT_FALSE(link->WriteDepartment(3, d));
    EXPECT_EQ(link->LastError, "Фискалния принтер не поддържа тази функция");
}

TEST_F(ProgDataFprE2E, OnlyLinesAndPaymentsAreServed) {
    TFD_Department d;
    // Each unsupported call fails before a frame is sent. Departments and parameters get the
    // printer's message, and cashiers get the generic one.
    EXPECT_FALSE(link->ReadDepartment(type, 1, d));
    EXPECT_EQ(link->LastError, "Фискалния принтер не поддържа тази функция");
    TFDComm::TBoolParams p{};
    EXPECT_FALSE(link->ReadBoolParams(type, p));
    EXPECT_EQ(link->LastError, "Фискалния принтер не поддържа тази функция");
    TFD_Cashier c;
    EXPECT_FALSE(link->ReadCashier(type, 1, c));
    EXPECT_EQ(link->LastError, "Устройството не поддържа тази функция");
    EXPECT_EQ(Frames(), 0u);
}

// ---------------------------------------------------------------- text types

TEST_F(ProgDataEtrE2E, HeaderLinesFromTheRegisters) {
    ASSERT_EQ(type, 6);
    TFD_AdvLines lines;
    // The ETR returns four lines, so index 4 lies outside them and keeps its value.
    lines.Lines[4] = "keep 5";
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.LineLen, 32);
    EXPECT_EQ(lines.Count, 4);
    EXPECT_EQ(lines.Lines[0], "ЕКСПРЕС ООД");
    EXPECT_EQ(lines.Lines[3], "ЕИК 123456789");
    EXPECT_EQ(lines.Flags[3], 0x01);
    EXPECT_EQ(lines.Lines[4], "keep 5");

    // The registers answer status 3 instead of success, and the read fails, quoting that status.
    Model().SetXRegsLines({W("А"), W("Б")}, "3");
    EXPECT_FALSE(link->ReadAdvLines(type, lines));
    EXPECT_EQ(link->LastError, "Fiscal error! Fail read registers! (Status: 3)");
}

TEST_F(ProgDataEtrE2E, PaymentsFromBothFilesWrittenAndReadBack) {
    TFD_Payments pay;
    // After the read, FromPayFile is 1 for payments that the first file names, and the caller's
    // value stays where only the second file answers.
    pay.FromPayFile[2] = 7;  // kept where the second file answers
    ASSERT_TRUE(link->ReadPayments(type, pay)) << link->LastError;
    EXPECT_EQ(pay.IsFileBased, 1);
    EXPECT_EQ(pay.Count, 11);
    EXPECT_EQ(pay.NameLen, 20);
    EXPECT_EQ(pay.Names[0], "В БРОЙ");
    EXPECT_EQ(pay.FromPayFile[0], 1);
    EXPECT_EQ(pay.Names[1], "КАРТА");
    EXPECT_EQ(pay.Flags[1], 0x01);  // text flag 0x02
    EXPECT_EQ(pay.Names[2], "ТАЛОНИ");
    EXPECT_EQ(pay.FromPayFile[2], 7);
    EXPECT_DOUBLE_EQ(pay.Rates[4], 1.956);
    EXPECT_EQ(pay.Flags[4], 0x04);
    EXPECT_EQ(pay.Names[10], "РЕЗЕРВ.");

    pay.Names[2] = "ВАУЧЕРИ ЗА ХРАНА И ОБЕД";  // cut to 20
    pay.Rates[2] = 1.5;
    pay.Flags[2] = 0x02;
    ASSERT_TRUE(link->WritePayments(type, pay)) << link->LastError;
    // The record is three CR LF lines: number and name cut to 20, the rate with three decimals,
    // and the flags as eight hex digits. Flags 0x02 is written as 00000001.
    EXPECT_EQ(Files().Value("/fd0/4/pay", "3"), W("pay,3,ВАУЧЕРИ ЗА ХРАНА И О\r\nrate,1.500\r\nflg,00000001\r\n"));

    TFD_Payments back;
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Names[2], "ВАУЧЕРИ ЗА ХРАНА И О");
    EXPECT_DOUBLE_EQ(back.Rates[2], 1.5);
    EXPECT_EQ(back.Flags[2], 0x02);
    // The write put every payment into the first file, so all eleven now read from it.
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(back.FromPayFile[i], 1) << i;
    EXPECT_EQ(back.Names[10], "РЕЗЕРВ.");

    // A payment that neither file names takes its default record.
    Files().SetValue("/fd0/4/pay", "4", "");
    Files().SetValue("/fd0/4/pay2", "4", "");
    back.Names[3] = "stale";
    back.Rates[3] = 9.5;
    back.Flags[3] = 0x07;
    back.FromPayFile[3] = 5;
    // Both files hold an empty value for payment 4, so the read falls back to a default record:
    // name, rate 1.0 and flags 0. FromPayFile keeps the caller's 5.
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Names[3], "ВЪНШНИ ТАЛОНИ");
    EXPECT_DOUBLE_EQ(back.Rates[3], 1.0);
    EXPECT_EQ(back.Flags[3], 0);
    EXPECT_EQ(back.FromPayFile[3], 5);

    // A broken record in the device file is reported with the parser's text.
    Files().SetValue("/fd0/4/pay", "4", "pay,5,X\r\n");
    EXPECT_FALSE(link->ReadPayments(type, back));
    // The message joins the link's text and the record parser's reason with CR LF.
    EXPECT_EQ(link->LastError, "Невалиден данни от ФУ за плащане: 4\r\nPayment number mismatch");
}

TEST_F(ProgDataEtrE2E, FailedPaymentWriteIsNeverReportedAsSuccess) {
    TFD_Payments pay;
    ASSERT_TRUE(link->ReadPayments(type, pay)) << link->LastError;
    // Payment 2's rate of 0 is rejected by the record writer before sending.
    for (std::size_t i = 0; i < 11; ++i) pay.Names[i] = "P" + std::to_string(i + 1);
    pay.Rates[1] = 0;  // payment 2 is rejected by the record writer
    // The device will refuse the PUT of payment 7.
    Files().AddPutFault(StorageFull("7"));
    Files().ClearReceived();

    EXPECT_FALSE(link->WritePayments(type, pay));
    // The first failure is the one reported, even though payment 11 went through.
    EXPECT_EQ(link->LastError, "Невалидни данни за плащане: 2\r\nInvalid PAY rate: 0");
    // Every other payment was still written.
    for (int n : {1, 3, 4, 5, 6, 8, 9, 10, 11}) {
        SCOPED_TRACE(n);
        // Each of the other records starts with its new name, so the writes went on past both
        // failures.
        const auto v = Files().Value("/fd0/4/pay", std::to_string(n));
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->rfind("pay," + std::to_string(n) + ",P" + std::to_string(n) + "\r\n", 0), 0u) << *v;
    }
    // Payment 2 keeps its earlier record, and the refused PUT leaves payment 7 as an empty value.
    EXPECT_EQ(Files().Value("/fd0/4/pay", "2"), W("pay,2,КАРТА\r\nrate,1.000\r\nflg,00000002\r\n"));
    EXPECT_EQ(Files().Value("/fd0/4/pay", "7"), "");

    // A refused PUT alone is reported as the failure it is.
    pay.Rates[1] = 1.0;
    Files().AddPutFault(StorageFull("7"));
    // With the rate fixed, only the refused PUT fails. Its status text reaches LastError, and
    // payment 11 is still written.
    EXPECT_FALSE(link->WritePayments(type, pay));
    EXPECT_NE(link->LastError.find("ERROR 9: Storage full"), std::string::npos) << link->LastError;
    EXPECT_EQ(Files().Value("/fd0/4/pay", "11"), W("pay,11,P11\r\nrate,1.000\r\nflg,00000000\r\n"));
}

TEST_F(ProgDataEtrE2E, PaymentCountBeyondTheArraysIsRefusedUnsent) {
    TFD_Payments pay;
    // 12 is one past the eleven-entry arrays, 255 is the largest byte and 0 is an empty set; each
    // is refused without any request.
    for (int count : {12, 255, 0}) {
        SCOPED_TRACE(count);
        pay.Count = static_cast<std::uint8_t>(count);
        EXPECT_FALSE(link->WritePayments(type, pay));
        EXPECT_EQ(link->LastError, "Невалиден брой плащания: " + std::to_string(count));
    }
    EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(ProgDataEtrE2E, DepartmentsReadWrittenAndReadBack) {
    TFD_Department dep;
    ASSERT_TRUE(link->ReadDepartment(type, 3, dep)) << link->LastError;
    EXPECT_EQ(dep.Form, 1);
    EXPECT_EQ(dep.Name, "ЦИГАРИ");
    EXPECT_DOUBLE_EQ(dep.Price, 6.4);
    EXPECT_EQ(dep.TaxGroup, 4);
    EXPECT_EQ(dep.Extra2, "12");

    ASSERT_TRUE(link->ReadDepartment(type, 50, dep)) << link->LastError;  // vacant
    EXPECT_EQ(dep.Number, 50);
    EXPECT_EQ(dep.Name, "");
    // A vacant department reads with an empty name and flag 0x008, the same flag the write below
    // uses to mark a vacant record.
    EXPECT_EQ(dep.Flags, 0x008);

    Files().ClearReceived();
    TFD_Department d;
    d.Number = 12;
    d.Name = "Кафе, чай";
    d.Price = 2.5;
    d.Group = 11;
    d.TaxGroup = 9;
    d.PayType = 5;
    d.Flags = 0x021;
    // The record writer rejects tax group 9, and nothing reaches the device files.
    EXPECT_FALSE(link->WriteDepartment(type, d));
    EXPECT_EQ(link->LastError, "Невалиден данни за департамент: 12\r\nInvalid DEP Tax group: 9");
    EXPECT_TRUE(Files().Received().empty());

    d.TaxGroup = 2;  // no defaults apply to the text write
    ASSERT_TRUE(link->WriteDepartment(type, d)) << link->LastError;
    // The comma in the name is written as ^x2c; so that the comma-separated record keeps its
    // fields, and the read below restores the comma.
    EXPECT_EQ(Files().Value("/fd0/4/dep", "12"), W("dep,12,Кафе^x2c; чай\r\nprc,2.5,2\r\nflg,0021,4\r\n"));
    TFD_Department back;
    ASSERT_TRUE(link->ReadDepartment(type, 12, back)) << link->LastError;
    EXPECT_EQ(back.Name, "Кафе, чай");
    EXPECT_DOUBLE_EQ(back.Price, 2.5);
    EXPECT_EQ(back.TaxGroup, 2);
    EXPECT_EQ(back.PayType, 5);
    EXPECT_EQ(back.Flags, 0x021);

    // A vacant department is written as an empty value.
    TFD_Department vacant;
    vacant.Number = 3;
    vacant.Flags = 0x008;
    // Flag 0x008 alone marks the record vacant, and it is stored as an empty value.
    ASSERT_TRUE(link->WriteDepartment(type, vacant)) << link->LastError;
    EXPECT_EQ(Files().Value("/fd0/4/dep", "3"), "");

    // A missing record is the GET's failure.
    Files().EraseValue("/fd0/4/dep", "99");
    EXPECT_FALSE(link->ReadDepartment(type, 99, back));
    // With the key erased the GET fails, and the message names the request's path and key.
    EXPECT_NE(link->LastError.find("GET /fd0/4/dep 99"), std::string::npos) << link->LastError;
}

TEST_F(ProgDataEtrE2E, CashiersReadWrittenAndReadBack) {
    std::uint16_t count = 0;
    ASSERT_TRUE(link->GetCashierCount(type, count));
    EXPECT_EQ(count, 30);
    TFD_Cashier c;
    ASSERT_TRUE(link->ReadCashier(type, 2, c)) << link->LastError;
    EXPECT_EQ(c.Name, "МАРИЯ");
    EXPECT_EQ(c.Password, "0000");
    EXPECT_EQ(c.Flags, 0x0F);

    TFD_Cashier n;
    n.Number = 30;
    n.Name = "Нов касиер";
    // A password containing a comma must come back intact through the comma-separated record.
    n.Password = "a,b";
    n.Flags = 0x05;
    ASSERT_TRUE(link->WriteCashier(type, n)) << link->LastError;
    TFD_Cashier back;
    ASSERT_TRUE(link->ReadCashier(type, 30, back)) << link->LastError;
    EXPECT_EQ(back.Number, 30);
    EXPECT_EQ(back.Name, "Нов касиер");
    EXPECT_EQ(back.Password, "a,b");
    EXPECT_EQ(back.Flags, 0x05);

    // A vacant cashier is stored as an empty value.
    TFD_Cashier vacant;
    vacant.Number = 2;
    // A name of blanks only makes the cashier vacant.
    vacant.Name = "  ";
    ASSERT_TRUE(link->WriteCashier(type, vacant)) << link->LastError;
    EXPECT_EQ(Files().Value("/fd0/4/oper", "2"), "");

    n.Number = 31;
    // The ETR holds 30 cashiers, so the record writer refuses number 31.
    EXPECT_FALSE(link->WriteCashier(type, n));
    EXPECT_EQ(link->LastError, "Невалиден данни за касиер: 31\r\nInvalid OPR number: 31");

    // A number field that is not numeric makes the parser reject the stored record.
    Files().SetValue("/fd0/4/oper", "5", "oper,x,Y\r\n");
    EXPECT_FALSE(link->ReadCashier(type, 5, back));
    EXPECT_EQ(link->LastError, "Невалиден данни от ФУ за касиер: 5\r\n[oper] Invalid OPR number.");
}

TEST_F(ProgDataEtrE2E, PlusReadWrittenAndReadBack) {
    TFD_PLU plu;
    ASSERT_TRUE(link->ReadPlu(type, 17, plu)) << link->LastError;
    EXPECT_EQ(plu.Form, 1);
    EXPECT_EQ(plu.Name, "Хляб, бял");
    EXPECT_EQ(plu.Barcodes, "111,222");
    EXPECT_EQ(plu.Department, 3);

    TFD_PLU p;
    p.Number = 5;
    p.Name = "Сирене";
    p.Price = 9.99;
    p.Group = 2;
    p.Department = 4;
    p.TaxGroup = 2;
    p.PayType = 1;
    p.Barcodes = "111,222";
    ASSERT_TRUE(link->WritePlu(type, p, 20)) << link->LastError;
    ASSERT_FALSE(Files().Received().empty());
    // The PUT path is /sd0/db0 followed by the bar-code list and a slash, and it is plain /sd0/db0
    // when there are no bar codes.
    EXPECT_EQ(Files().Received().back().path, "/sd0/db0111,222/");
    EXPECT_EQ(Files().Received().back().key, "5");
    TFD_PLU back;
    ASSERT_TRUE(link->ReadPlu(type, 5, back)) << link->LastError;
    EXPECT_EQ(back.Name, "Сирене");
    EXPECT_DOUBLE_EQ(back.Price, 9.99);
    EXPECT_EQ(back.Barcodes, "111,222");
    EXPECT_EQ(back.Department, 4);

    p.Barcodes.clear();
    ASSERT_TRUE(link->WritePlu(type, p, 20)) << link->LastError;
    EXPECT_EQ(Files().Received().back().path, "/sd0/db0");

    // The record writer's checks, with nothing sent.
    Files().ClearReceived();
    p.Department = 10;
    p.Group = 0;
    p.PayType = 11;
    // Of the three out-of-range fields, the error names the group, and nothing is sent.
    EXPECT_FALSE(link->WritePlu(type, p, 20));
    EXPECT_EQ(link->LastError, "Невалиден данни за артикул: 5\r\nInvalid PLU group: 0");
    // A bar code must not add levels to the file path.
    p.Group = 1;
    p.Department = 1;
    p.PayType = 1;
    p.Barcodes = "12/../../fd0/4";
    EXPECT_FALSE(link->WritePlu(type, p, 20));
    EXPECT_EQ(link->LastError, "Невалиден данни за артикул: 5\r\nPlu barcodes list holds a path separator");
    EXPECT_TRUE(Files().Received().empty());
}

TEST_F(ProgDataEtrE2E, CustomersReadWrittenAndReadBack) {
    std::uint16_t count = 0, len = 0;
    ASSERT_TRUE(link->GetCustomerCount(type, count));
    EXPECT_EQ(count, 40000);
    ASSERT_TRUE(link->GetCustomerNameLength(type, len));
    EXPECT_EQ(len, 50);

    TFD_Customer c;
    ASSERT_TRUE(link->ReadCustomer(type, 1, c)) << link->LastError;
    EXPECT_EQ(c.Form, 1);
    EXPECT_EQ(c.Name, "ЕКСПРЕС ООД");
    EXPECT_EQ(c.EIK, "123456789");
    EXPECT_EQ(c.Address2, "ул. Витоша 1");

    TFD_Customer n;
    n.Number = 9;
    n.EIK = "123456789";
    n.Name = "Нова фирма, ЕООД";
    n.Address1 = "гр. Пловдив";
    n.MOL = "Георги";
    ASSERT_TRUE(link->WriteCustomer(type, n)) << link->LastError;
    // The EIK becomes part of the PUT path, so an empty EIK, or one containing a slash, is refused
    // before sending.
    EXPECT_EQ(Files().Received().back().path, "/sd0/db2123456789/");
    EXPECT_EQ(Files().Received().back().key, "9");
    TFD_Customer back;
    ASSERT_TRUE(link->ReadCustomer(type, 9, back)) << link->LastError;
    EXPECT_EQ(back.Number, 9);
    EXPECT_EQ(back.Name, "Нова фирма, ЕООД");
    EXPECT_EQ(back.Address1, "гр. Пловдив");
    EXPECT_EQ(back.MOL, "Георги");

    Files().ClearReceived();
    n.EIK.clear();
    EXPECT_FALSE(link->WriteCustomer(type, n));
    EXPECT_EQ(link->LastError, "Невалиден данни за клиент: 9\r\nInvalid CUST eik");
    n.EIK = "1/2";
    EXPECT_FALSE(link->WriteCustomer(type, n));
    EXPECT_EQ(link->LastError, "Невалиден данни за клиент: 9\r\nCUST eik holds a path separator");
    EXPECT_TRUE(Files().Received().empty());
}

TEST_F(ProgDataFtrE2E, LinesPaymentsAndCustomers) {
    ASSERT_EQ(type, 7);
    TFD_AdvLines lines;
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 4);
    EXPECT_EQ(lines.LineLen, 48);

    TFD_Payments pay;
    ASSERT_TRUE(link->ReadPayments(type, pay)) << link->LastError;
    EXPECT_EQ(pay.Names[1], "КАРТА");
    pay.Names[9] = "ЗДРАВНА КАСА";
    ASSERT_TRUE(link->WritePayments(type, pay)) << link->LastError;
    TFD_Payments back;
    ASSERT_TRUE(link->ReadPayments(type, back)) << link->LastError;
    EXPECT_EQ(back.Names[9], "ЗДРАВНА КАСА");

    TFD_Customer c;
    ASSERT_TRUE(link->ReadCustomer(type, 9, c)) << link->LastError;
    EXPECT_EQ(c.Name, "ТЕСТ ЕООД");
    EXPECT_EQ(c.Extra, "X");
    // The FTR reads customers but refuses to write them or to give a count.
    EXPECT_FALSE(link->WriteCustomer(type, c));
    EXPECT_EQ(link->LastError, "Устройството не поддържа тази функция");
    std::uint16_t n = 0;
    EXPECT_FALSE(link->GetCustomerCount(type, n));
    EXPECT_EQ(link->LastError, "Устроиството не поддържа тази функция");

    TFD_Department d;
    // The initializer list is built first, so both calls run, and the check after the loop sees
    // the LastError left by the count call.
    for (bool ok : {link->ReadDepartment(type, 1, d), link->GetDepartmentCount(type, n)}) {
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(link->LastError, "Unsupported device type!");
}

TEST_F(ProgDataFuvasE2E, TheSingleDepartment) {
    ASSERT_EQ(type, 5);
    TFD_AdvLines lines;
    ASSERT_TRUE(link->ReadAdvLines(type, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 4);

    std::uint16_t count = 0;
    ASSERT_TRUE(link->GetDepartmentCount(type, count));
    EXPECT_EQ(count, 1);

    TFD_Department dep;
    // A field the read does not set keeps the caller's value.
    dep.Extra1 = "3";
    ASSERT_TRUE(link->ReadDepartment(type, 1, dep)) << link->LastError;
    EXPECT_EQ(dep.Form, 0);
    EXPECT_EQ(dep.Number, 1);
    EXPECT_EQ(dep.Name, "АВТОМАТ");
    EXPECT_EQ(dep.TaxGroup, 2);
    EXPECT_EQ(dep.Group, 1);
    EXPECT_EQ(dep.PayType, 1);
    EXPECT_EQ(dep.Extra1, "3");

    dep.Name = "Кафе-автомат";
    ASSERT_TRUE(link->WriteDepartment(type, dep)) << link->LastError;
    // The name of the single department is written under two audit keys.
    EXPECT_EQ(Files().Value("/fd0/2/audit", "1vname"), W("Кафе-автомат"));
    EXPECT_EQ(Files().Value("/fd0/2/audit", "2vname"), W("Кафе-автомат"));
    TFD_Department back;
    ASSERT_TRUE(link->ReadDepartment(type, 1, back)) << link->LastError;
    EXPECT_EQ(back.Name, "Кафе-автомат");

    // Without a name on the device the department still reads.
    Files().EraseValue("/fd0/2/audit", "1vname");
    Files().EraseValue("/fd0/2/audit", "2vname");
    back.Name = "caller's";
    back.Price = 5;
    // With both name keys gone the read still succeeds: it keeps the caller's name and sets the
    // price to 0.
    ASSERT_TRUE(link->ReadDepartment(type, 1, back)) << link->LastError;
    EXPECT_EQ(back.Name, "caller's");
    EXPECT_DOUBLE_EQ(back.Price, 0);

    Files().ClearReceived();
    // FUVAS has one department, so number 2 is refused for read and write without sending
    // anything.
    EXPECT_FALSE(link->ReadDepartment(type, 2, back));
    EXPECT_EQ(link->LastError, "Невалиден номер на департамент за ФУВАС!");
    back.Number = 2;
    EXPECT_FALSE(link->WriteDepartment(type, back));
    EXPECT_EQ(link->LastError, "Невалиден номер на департамент за ФУВАС!");
    EXPECT_TRUE(Files().Received().empty());

    TFD_Payments pay;
    EXPECT_FALSE(link->ReadPayments(type, pay));
    EXPECT_EQ(link->LastError, "ФУВАС не поддържа тази функция!");
}

}  // namespace
