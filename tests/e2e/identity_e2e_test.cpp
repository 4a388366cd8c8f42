// Device identity, model and line length, counters, fiscal state, journal,
// KLEN extent and clock, end to end over a pseudo-terminal against the
// simulated device of every type.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimFiles.h"
#include "platform/Cp1251.h"
#include "support/CommaLocale.h"
#include "support/SimHarness.h"
#include "support/SimLinkFixture.h"
#include "support/TestValues.h"

namespace {

// With learnType true, DeviceType is what the device reported, and Type() passes it to the calls
// that take a type.
class DeviceE2E : public SimLinkTest {
protected:
    explicit DeviceE2E(const std::string& type) : SimLinkTest(type, /*learnType=*/true) {}

    std::uint8_t Type() const { return link->DeviceType; }
};

// ---- every device type ----

struct TypeCase {
    const char* name;
    int type;
    int deviceClass;
    const char* model;
    int lineLength;
};

// FPR8 shares type 2 with FPR, FUVAS answers with the ECR model text yet a 48-character line, and
// types 6 and 7 fall into classes 1 and 2.
const TypeCase kTypes[] = {
    {"ECR", 1, 1, "ECR-SIM 32", 32}, {"FPR", 2, 2, "FP-SIM 48", 48},   {"FPR8", 2, 2, "FP-SIM 48", 48},
    {"FUVAS", 5, 5, "ECR-SIM 32", 48}, {"ETR", 6, 1, "ECR-SIM 32", 32}, {"FTR", 7, 2, "FP-SIM 48", 48},
};

class EveryType : public DeviceE2E, public ::testing::WithParamInterface<TypeCase> {
protected:
    // Each case opens the simulator under its own name, so one test body runs against every device
    // type.
    EveryType() : DeviceE2E(GetParam().name) {}
};

TEST_P(EveryType, TypeAndClass) {
    EXPECT_EQ(Type(), GetParam().type);
    EXPECT_EQ(link->GetDeviceClass(), GetParam().deviceClass);
}

TEST_P(EveryType, IdentityQueries) {
    struct Query {
        // Each reader is called through a pointer to member, so one loop checks seven queries and
        // the order of the commands they send.
        bool (TFDComm::*read)(std::string&);
        const char* command;
        const char* infoKey;  // nullptr: the version
    };
    const Query queries[] = {
        {&TFDComm::ReadFDSerial, "INFO FDIN", "FDIN"},    {&TFDComm::ReadFMNumber, "INFO FMIN", "FMIN"},
        {&TFDComm::ReadModemSerial, "INFO SN", "SN"},     {&TFDComm::ReadModemModel, "INFO HW", "HW"},
        {&TFDComm::ReadModemVersion, "VER", nullptr},     {&TFDComm::ReadSimIMSI, "INFO IMSI", "IMSI"},
        {&TFDComm::ReadSimICCID, "INFO ICCID", "ICCID"},
    };
    // One value with Cyrillic text: it must come out as UTF-8.
    sim->SetInfo("HW", platform::Utf8ToCp1251("Модем GSM-M2"));
    std::vector<std::string> expectedCommands;
    for (const Query& q : queries) {
        SCOPED_TRACE(q.command);
        // The stale start shows each reader overwrites its output.
        std::string value = "stale";
        ASSERT_TRUE((link.get()->*q.read)(value)) << link->LastError;
        // For INFO queries the expected value is the simulator's stored bytes turned into UTF-8;
        // for VER it is the version string.
        const std::string expected =
            q.infoKey ? platform::Cp1251ToUtf8(*sim->Info(q.infoKey)) : sim->Version();
        EXPECT_EQ(value, expected);
        expectedCommands.push_back(q.command);
    }
    // Each read sends exactly one command and nothing else, in table order.
    EXPECT_EQ(sim->HeardCommands(), expectedCommands);
    std::string hw;
    // Checks the Cyrillic value against the literal too, not only against the conversion used
    // above.
    ASSERT_TRUE(link->ReadModemModel(hw));
    EXPECT_EQ(hw, "Модем GSM-M2");
}

TEST_P(EveryType, ModelAndLineLength) {
    std::string model = "stale";
    std::uint8_t len = 0;
    // The learned type picks which answer layout is read.
    ASSERT_TRUE(link->ReadDeviceInfo(Type(), model, len)) << link->LastError;
    EXPECT_EQ(model, GetParam().model);
    EXPECT_EQ(len, GetParam().lineLength);
}

TEST_P(EveryType, DocumentCount) {
    std::int32_t count = -1;
    ASSERT_TRUE(link->ReadDocumentCount(Type(), count)) << link->LastError;
    // The binary counter is 1234; the text devices add 1200 Z-register and
    // 34 X-register documents.
    EXPECT_EQ(count, 1234);
}

TEST_P(EveryType, FiscalState) {
    TFD_FiscalState st;
    // The simulator gives every type the same fiscal figures, so one set of expectations covers
    // binary and text devices.
    ASSERT_TRUE(link->ReadFiscalState(Type(), st)) << link->LastError;
    EXPECT_TRUE(st.Flag0);
    EXPECT_TRUE(st.Fiscalized);
    EXPECT_EQ(st.ZReportCount, 87);
    EXPECT_TRUE(st.Flag3);
    EXPECT_DOUBLE_EQ(st.Total, 123456.78);
    EXPECT_DOUBLE_EQ(st.TotalVat, 20576.13);
}

TEST_P(EveryType, KlenExtent) {
    std::int32_t count = 0;
    platform::LocalDateTime first, last;
    // Every type reports 125 entries, from 1 March 2024 08:00:00 to day 15 at 18:30.
    ASSERT_TRUE(link->GetKlenInfo(count, first, last)) << link->LastError;
    EXPECT_EQ(count, 125);
    EXPECT_EQ(first.year, 2024);
    EXPECT_EQ(first.month, 3);
    EXPECT_EQ(first.day, 1);
    EXPECT_EQ(first.hour, 8);
    EXPECT_EQ(first.minute, 0);
    EXPECT_EQ(first.second, 0);
    EXPECT_EQ(last.day, 15);
    EXPECT_EQ(last.hour, 18);
    EXPECT_EQ(last.minute, 30);
}

TEST_P(EveryType, ClockSet) {
    // Both device families must end with 1 February 2019 10:20 on the simulated clock.
    ASSERT_TRUE(link->SetDateTime(Type(), Feb1st2019())) << link->LastError;
    const auto clock = Fiscal().Clock();
    ASSERT_TRUE(clock.has_value());
    EXPECT_EQ(clock->year, 2019);
    EXPECT_EQ(clock->month, 2);
    EXPECT_EQ(clock->day, 1);
    EXPECT_EQ(clock->hour, 10);
    EXPECT_EQ(clock->minute, 20);
    // Binary devices get six bytes with a weekday, here 6, and no seconds; text devices get the
    // seconds as well.
    if (IsBinaryDeviceType(Type())) {
        EXPECT_EQ(Hex(clock->raw), "01 02 19 06 20 10");
        EXPECT_EQ(clock->weekday, 6);
    } else {
        EXPECT_EQ(clock->raw, "19/02/01,10:20:30+00");
        EXPECT_EQ(clock->second, 30);
        // The text device hears SET TIME first and is then polled until ready, so at least two
        // commands are heard.
        const auto heard = sim->HeardCommands();
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard[0], "SET TIME 19/02/01,10:20:30+00");
        EXPECT_EQ(heard.back(), "");  // the ready ping
    }
}

// The name generator labels each instance by its type name.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the type answer ----

TEST(DeviceTypeE2E, UnknownAnswersLeaveTypeZero) {
    // A lower-case answer, a trailing space, an unknown name and an empty answer all count as
    // unknown: the match is exact.
    for (const char* answer : {"ecr", "FPR ", "XYZ", ""}) {
        SCOPED_TRACE(answer);
        SimHarness sim(fdsim::SimConfig::Defaults("ECR", 115200));
        sim->SetInfo("TYPE", answer);
        TFDComm link(sim.Path(), 3);
        ASSERT_TRUE(link.OpenPort(sim.Path(), 3));
        // The preset 2 shows that an unknown answer resets DeviceType to 0 even though the query
        // itself succeeds.
        link.DeviceType = 2;
        EXPECT_TRUE(link.ReadDeviceType()) << link.LastError;
        EXPECT_EQ(link.DeviceType, 0);
        EXPECT_EQ(link.GetDeviceClass(), 0);
        std::string model;
        std::uint8_t len = 7;
        EXPECT_FALSE(link.ReadDeviceInfo(link.DeviceType, model, len));
        EXPECT_EQ(link.LastError, "Unsupported device type!");
        // Type 0 has no answer layout: the call fails and clears len from 7 to 0.
        EXPECT_EQ(len, 0);
    }
}

TEST(DeviceTypeE2E, FailedQueryLeavesTypeZero) {
    SimHarness sim(fdsim::SimConfig::Defaults("FPR", 115200));
    fdsim::SimFault f;
    f.prefix = "INFO TYPE";
    f.status = "ERROR 9";
    // The type query is refused; the call fails and still resets the preset type to 0.
    sim->AddFault(f);
    TFDComm link(sim.Path(), 3);
    ASSERT_TRUE(link.OpenPort(sim.Path(), 3));
    link.DeviceType = 2;
    EXPECT_FALSE(link.ReadDeviceType());
    EXPECT_EQ(link.DeviceType, 0);
}

TEST(DeviceClass, EveryNumber) {
    TFDComm link("", 0);
    // Types 0 to 9 map to these classes: 6 shares class 1 with 1, 7 shares class 2 with 2, and 0,
    // 8 and 9 have none.
    const int classes[] = {0, 1, 2, 3, 4, 5, 1, 2, 0, 0};
    for (int t = 0; t < 10; ++t) {
        link.DeviceType = static_cast<std::uint8_t>(t);
        EXPECT_EQ(link.GetDeviceClass(), classes[t]) << t;
    }
    // A type far outside the table also gives class 0.
    link.DeviceType = 255;
    EXPECT_EQ(link.GetDeviceClass(), 0);
}

// ---- cash register (binary, no frame number) ----

class EcrE2E : public DeviceE2E {
protected:
    EcrE2E() : DeviceE2E("ECR") {}
};

TEST_F(EcrE2E, LineLengthByte) {
    // The length is the byte's low seven bits, with 0 read as 128: 0xA8 and 0x28 both give 40,
    // 0x81 gives 1, 0xFF gives 127 and 0x80 gives 128.
    const std::pair<int, int> cases[] = {{0xA8, 40}, {0x80, 128}, {0x28, 40}, {0x81, 1}, {0xFF, 127}};
    for (const auto& [byte, expected] : cases) {
        SCOPED_TRACE(byte);
        Fiscal().SetLineLengthByte(static_cast<std::uint8_t>(byte));
        std::string model;
        std::uint8_t len = 0;
        ASSERT_TRUE(link->ReadDeviceInfo(1, model, len)) << link->LastError;
        EXPECT_EQ(len, expected);
    }
}

TEST_F(EcrE2E, ModelBytesAreTakenAsTheyCome) {
    // The model is not in the device code page: Windows-1251 as it is, with
    // bytes below 0x20 left out.
    Fiscal().SetAnswer(0x50, std::string("\x00\x00\x00\xA0\x0B\x08\x00\x00", 8) +
                                 platform::Utf8ToCp1251("Касa\x01 1"));
    std::string model;
    std::uint8_t len = 0;
    ASSERT_TRUE(link->ReadDeviceInfo(1, model, len)) << link->LastError;
    EXPECT_EQ(model, "Касa 1");
    // Byte 3 of the answer, 0xA0, gives 32 by the low-seven-bit rule.
    EXPECT_EQ(len, 32);
}

TEST_F(EcrE2E, ShortAnswersAreRefused) {
    std::string model = "stale";
    std::uint8_t len = 9;
    // Eight bytes carry the length but no model, and the answer is refused: model and len are
    // cleared rather than left partly filled.
    Fiscal().SetAnswer(0x50, std::string("\x00\x00\x00\x28\x0B\x08\x00\x00", 8));
    EXPECT_FALSE(link->ReadDeviceInfo(1, model, len));
    EXPECT_EQ(link->LastError, "Invalid device answer!");
    EXPECT_EQ(model, "");
    EXPECT_EQ(len, 0);

    std::int32_t count = 5;
    // Six bytes are too few for the counter; the count is set to 0 on failure.
    Fiscal().SetAnswer(0x2C, std::string(6, '\x01'));
    EXPECT_FALSE(link->ReadDocumentCount(1, count));
    EXPECT_EQ(link->LastError, "Unexpected format of device answer.");
    EXPECT_EQ(count, 0);
    // Seven bytes suffice: bytes 4 and 5 are the counter, high byte first, giving 0x0102 = 258.
    Fiscal().SetAnswer(0x2C, std::string("\x00\x00\x00\x00\x01\x02\x00", 7));
    ASSERT_TRUE(link->ReadDocumentCount(1, count)) << link->LastError;
    EXPECT_EQ(count, 0x0102);

    TFD_FiscalState st;
    // 31 bytes are one short of the 32-byte layout read in FiscalStateLayout.
    Fiscal().SetAnswer(0x66, std::string(31, '\xFF'));
    EXPECT_FALSE(link->ReadFiscalState(1, st));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");

    TFD_JournalLine line;
    Fiscal().SetAnswer(0x5A, std::string(6, '\x01'));
    EXPECT_FALSE(link->ReadJournalLine(1, 0, line));
    EXPECT_EQ(link->LastError, "Unexpected format of device answer.");
}

TEST_F(EcrE2E, FiscalStateLayout) {
    // Not fiscalised, flags off, negative totals as signed hundredths.
    std::string a(32, '\0');
    a[0] = '\xFF';  // only one of the two flag bytes
    a[4] = '\x01';
    a[5] = '\x02';
    a[6] = '\xFF';
    a[7] = '\xFF';
    const std::string total = "\xFF\xFF\xFF\x9C";  // -100
    // Totals are signed four-byte values, high byte first, in hundredths: -100 reads as -1.00.
    a.replace(12, 4, total);
    // The VAT total starts at byte 18: 12345 hundredths reads as 123.45.
    a.replace(18, 4, std::string("\x00\x00\x30\x39", 4));  // 12345
    Fiscal().SetAnswer(0x66, a);
    TFD_FiscalState st;
    ASSERT_TRUE(link->ReadFiscalState(1, st)) << link->LastError;
    EXPECT_FALSE(st.Flag0);
    EXPECT_FALSE(st.Fiscalized);
    // Bytes 4 and 5 hold the Z-report count, high byte first.
    EXPECT_EQ(st.ZReportCount, 0x0102);
    EXPECT_TRUE(st.Flag3);
    EXPECT_DOUBLE_EQ(st.Total, -1.0);
    EXPECT_DOUBLE_EQ(st.TotalVat, 123.45);
}

TEST_F(EcrE2E, JournalLinesInTheDeviceCodePage) {
    TFD_JournalLine line;
    ASSERT_TRUE(link->ReadJournalLine(1, 0, line)) << link->LastError;
    // Frames() keeps the frames sent; the last one is the journal request for offset 0.
    const std::string frame = Frames().back();
    EXPECT_EQ(Hex(frame), "AA 55 00 5A 02 00 00 A4");
    EXPECT_EQ(line.Offset, 0);
    // Size is 204, six lines of 34 bytes, and the text is 32 characters, the name padded with 21
    // spaces.
    EXPECT_EQ(line.Size, 6 * 34);
    EXPECT_EQ(line.Word0, 0);
    EXPECT_EQ(line.Text, "ЕКСПРЕС ООД" + std::string(21, ' '));

    // Offset 68 is two 34-byte lines on; the answer's Word0 reports 2 and its text starts with the
    // article name.
    ASSERT_TRUE(link->ReadJournalLine(1, 34 * 2, line)) << link->LastError;
    EXPECT_EQ(line.Offset, 68);
    EXPECT_EQ(line.Word0, 2);
    EXPECT_EQ(line.Text.rfind("Хляб", 0), 0u) << line.Text;
}

TEST_F(EcrE2E, LongestJournalLine) {
    // Five header bytes give Size 0x1000 and Word0 1; the 250 text bytes follow.
    Fiscal().SetAnswer(0x5A, std::string("\x00\x01\x10\x00\x00", 5) + std::string(250, '\xA0'));
    TFD_JournalLine line;
    ASSERT_TRUE(link->ReadJournalLine(1, 7, line)) << link->LastError;
    // 0xA0 raised by 0x40 is 0xE0, a small Cyrillic "а": 250 of them fit.
    std::string expected;
    for (int i = 0; i < 250; ++i) expected += "а";
    // All 250 bytes convert, each to a two-byte UTF-8 letter, so nothing is cut short.
    EXPECT_EQ(line.Text, expected);
    EXPECT_EQ(line.Size, 0x1000);
    EXPECT_EQ(line.Word0, 1);
}

TEST_F(EcrE2E, ClockAnswers) {
    struct Case {
        std::string answer;
        bool ok;
        const char* text;
    };
    // The two-byte answer FF FF is success with LastError empty, FF FE is a refusal, and a
    // three-byte answer is a format error.
    const Case cases[] = {
        {"\xFF\xFF", true, ""},
        {"\xFF\xFE", false, "The command is rejected by fiscal device."},
        {"\xFF\xFF\xFF", false, "Unexpected format of device answer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.answer));
        Fiscal().SetClockAnswer(c.answer);
        EXPECT_EQ(link->SetDateTime(1, Feb1st2019()), c.ok);
        EXPECT_EQ(link->LastError, c.text);
    }
    // The date is the same in each case, so the last frame shows the request every case sent.
    EXPECT_EQ(Hex(Frames().back()), "AA 55 00 53 06 01 02 19 06 20 10 55");
}

// ---- fiscal printer ----

class PrinterE2E : public DeviceE2E {
protected:
    PrinterE2E() : DeviceE2E("FPR") {}
};

TEST_F(PrinterE2E, InfoAnswerOfFiveBytes) {
    // Four bytes then the model; byte 3, 0x2A, is the line length 42. Without a model byte the
    // answer is refused.
    Fiscal().SetAnswer(0x3C, std::string("\x01\x02\x03\x2A", 4) + "M");
    std::string model;
    std::uint8_t len = 0;
    ASSERT_TRUE(link->ReadDeviceInfo(2, model, len)) << link->LastError;
    EXPECT_EQ(model, "M");
    EXPECT_EQ(len, 42);
    Fiscal().SetAnswer(0x3C, std::string("\x01\x02\x03\x2A", 4));
    EXPECT_FALSE(link->ReadDeviceInfo(2, model, len));
    EXPECT_EQ(link->LastError, "Invalid device answer!");
}

TEST_F(PrinterE2E, DocumentCountNeedsFortyNineBytes) {
    std::string a(49, '\0');
    // Bytes 26 and 27, high byte first, give 0x07D0 = 2000; one byte fewer is refused.
    a[26] = '\x07';
    a[27] = '\xD0';
    Fiscal().SetAnswer(0x23, a);
    std::int32_t count = 0;
    ASSERT_TRUE(link->ReadDocumentCount(2, count)) << link->LastError;
    EXPECT_EQ(count, 2000);
    Fiscal().SetAnswer(0x23, std::string(48, '\x01'));
    EXPECT_FALSE(link->ReadDocumentCount(2, count));
    EXPECT_EQ(link->LastError, "Unexpected format of device answer.");
}

TEST_F(PrinterE2E, JournalIsNotServedAndNothingIsSent) {
    TFD_JournalLine line;
    // Type 2 has no journal: the call fails and the simulator records no request.
    EXPECT_FALSE(link->ReadJournalLine(2, 0, line));
    EXPECT_EQ(link->LastError, "Unsupported device type!");
    EXPECT_TRUE(sim->Requests().empty());
}

// ---- text devices ----

class TextE2E : public DeviceE2E {
protected:
    TextE2E() : DeviceE2E("ETR") {}
};

TEST_F(TextE2E, LineSizeAnswers) {
    // 300 keeps only its low eight bits, 44; a non-number or an empty answer gives 0, and each
    // case still succeeds after INFO LINESIZE then INFO MOD.
    const std::pair<const char*, int> cases[] = {{"300", 44}, {"abc", 0}, {"40", 40}, {"", 0}};
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        sim->SetInfo("LINESIZE", answer);
        sim->ClearRequests();
        std::string model;
        std::uint8_t len = 99;
        ASSERT_TRUE(link->ReadDeviceInfo(6, model, len)) << link->LastError;
        EXPECT_EQ(len, expected);
        EXPECT_EQ(model, "ECR-SIM 32");
        EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{"INFO LINESIZE", "INFO MOD"}));
    }
}

TEST_F(TextE2E, LineSizeFailureSkipsTheModel) {
    // Without LINESIZE the call fails at once, clearing len and model, and INFO MOD is never sent.
    sim->EraseInfo("LINESIZE");
    std::string model = "stale";
    std::uint8_t len = 9;
    EXPECT_FALSE(link->ReadDeviceInfo(7, model, len));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(model, "");
    EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{"INFO LINESIZE"}));
}

TEST(FuvasE2E, LineLengthIs48EvenWhenTheModelFails) {
    SimHarness sim(fdsim::SimConfig::Defaults("FUVAS", 115200));
    sim->EraseInfo("MOD");
    TFDComm link(sim.Path(), 3);
    ASSERT_TRUE(link.OpenPort(sim.Path(), 3));
    std::string model;
    std::uint8_t len = 0;
    // For type 5 the length is 48 regardless of the model, so it is set even when INFO MOD fails.
    EXPECT_FALSE(link.ReadDeviceInfo(5, model, len));
    EXPECT_EQ(len, 48);
    EXPECT_EQ(link.LastError, "Device respond error! [MD][INFO MOD]:\r\n\"ERROR 2: Unknown parameter\"");
}

TEST_F(TextE2E, FiscalStatusValues) {
    struct Case {
        const char* status;
        bool ok;
        bool fiscalized;
        const char* text;
    };
    // Status 1 is fiscalised and 5 is working but not fiscalised; each other number has its own
    // message, and a non-number, empty included, is an invalid status.
    const Case cases[] = {
        {"1", true, true, ""},
        {"5", true, false, ""},
        {"0", false, false, "Fiscal error! Error in registers! (Status: 0)"},
        {"3", false, false, "Fiscal error! Fail read registers! (Status: 3)"},
        {"9", false, false, "Fiscal error! Fiscal SD card is full! (Status: 9)"},
        {"17", false, false, "Fiscal error! No connection with NRA! (Status: 17)"},
        {"33", false, false, "Fiscal error! Invalid time! (Status: 33)"},
        {"x1", false, false, "Invalid fiscal status! [x1]"},
        {"", false, false, "Invalid fiscal status! []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case copies the current registers and changes only the status, so the other fields
        // keep defaults such as 87 Z reports.
        auto f = Fiscal().GetFiscal();
        f.zStatus = c.status;
        Fiscal().SetFiscal(f);
        TFD_FiscalState st;
        EXPECT_EQ(link->ReadFiscalState(6, st), c.ok);
        if (c.ok) {
            EXPECT_EQ(st.Fiscalized, c.fiscalized);
            EXPECT_EQ(st.ZReportCount, 87);
        } else {
            EXPECT_EQ(link->LastError, c.text);
        }
    }
}

TEST_F(TextE2E, FiscalStateNumbers) {
    struct Case {
        const char* zc;
        const char* total;
        int zReports;
        double totalValue;
    };
    // 65537 is kept to 16 bits, 65537 - 65536 = 1; a comma or an exponent makes the total no
    // number, read as 0, and the call still succeeds.
    const Case cases[] = {
        {"87", "1234.5", 87, 1234.5},
        {"65537", "-0.01", 1, -0.01},   // Z reports kept to 16 bits
        {"abc", "1234,5", 0, 0.0},      // a comma is no decimal separator here
        {"12", "1e3", 12, 0.0},
        {"12", "", 12, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        auto f = Fiscal().GetFiscal();
        f.zCount = c.zc;
        f.total = c.total;
        Fiscal().SetFiscal(f);
        TFD_FiscalState st;
        ASSERT_TRUE(link->ReadFiscalState(7, st)) << link->LastError;
        EXPECT_EQ(st.ZReportCount, c.zReports);
        EXPECT_DOUBLE_EQ(st.Total, c.totalValue);
    }
}

// Under the user's regional settings with a decimal comma, as the program
// sets them, the numbers the device writes and those sent to it still use a
// point; only a message shows the user's separator. A parser or formatter
// that follows the locale (strtod, printf, a stream) gets each one wrong.
TEST_F(TextE2E, NumbersOnTheWireIgnoreTheLocale) {
    CommaLocale comma;
    REQUIRE_COMMA_LOCALE(comma);
    auto f = Fiscal().GetFiscal();
    f.total = "1234.56";
    f.tvat = "7,5";  // a comma is not the device's separator: no number
    Fiscal().SetFiscal(f);
    TFD_FiscalState st;
    // The point in 1234.56 still parses under the comma locale, and the comma in 7,5 gives 0
    // rather than 7.5.
    ASSERT_TRUE(link->ReadFiscalState(6, st)) << link->LastError;
    EXPECT_DOUBLE_EQ(st.Total, 1234.56);
    EXPECT_DOUBLE_EQ(st.TotalVat, 0.0);

    TFD_PLU plu;
    plu.Number = 17;
    plu.Name = "ХЛЯБ";
    plu.Price = 1234.5;
    plu.TaxGroup = 2;
    plu.Department = 3;
    plu.Group = 1;
    plu.PayType = 1;
    ASSERT_TRUE(link->WritePlu(6, plu, 20)) << link->LastError;
    const auto stored = sim->Module<fdsim::SimFiles>().Value("/sd0/db0", "17");
    ASSERT_TRUE(stored.has_value());
    // The stored record writes the price with a point, and reading it back gives the same value.
    EXPECT_NE(stored->find("\r\nprc,1234.5,2\r\n"), std::string::npos) << *stored;
    TFD_PLU back;
    ASSERT_TRUE(link->ReadPlu(6, 17, back)) << link->LastError;
    EXPECT_DOUBLE_EQ(back.Price, 1234.5);

    plu.Price = -1.5;
    EXPECT_FALSE(link->WritePlu(6, plu, 20));
    // A negative price is refused, and only the message shows the locale's comma, as -1,5.
    EXPECT_NE(link->LastError.find("Invalid PLU price: -1,5"), std::string::npos) << link->LastError;
}

TEST_F(TextE2E, FiscalStateFailures) {
    // The Z-register XML lacks zc, so the read stops naming it; the next answer adds zc and total
    // but not tvat, naming tvat.
    Fiscal().SetZRegsXml("<zregs><status>1</status></zregs>");
    TFD_FiscalState st;
    EXPECT_FALSE(link->ReadFiscalState(6, st));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nXML node not found: zc");

    Fiscal().SetZRegsXml("<zregs><status>1</status><zc>3</zc><ZR><total>1</total></ZR></zregs>");
    EXPECT_FALSE(link->ReadFiscalState(6, st));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nXML node not found: tvat");

    // A cut-off document fails in the XML parser, and that error is wrapped in the zregs read
    // message.
    Fiscal().SetZRegsXml("<zregs><status>1</sta");
    EXPECT_FALSE(link->ReadFiscalState(6, st));
    EXPECT_EQ(link->LastError.rfind("Read zRegs fail: Invalid device answer! [MD][get zregs]\r\nParseXML fail:", 0),
              0u)
        << link->LastError;
}

TEST_F(TextE2E, DocumentCountWhenXRegsFail) {
    Fiscal().SetXRegsXml("<xregs><status>1</status></xregs>");
    std::int32_t count = 0;
    // The Z registers give 1200, which stays in count, but the X registers lack XR so the call
    // fails; get zregs is sent before get xregs.
    EXPECT_FALSE(link->ReadDocumentCount(6, count));
    EXPECT_EQ(count, 1200);
    EXPECT_EQ(link->LastError, "Invalid Xcmd answer: Read XML value fail: \r\nXML node not found: XR");
    EXPECT_EQ(sim->HeardCommands(), (std::vector<std::string>{"get zregs", "get xregs"}));
}

TEST_F(TextE2E, KlenExtentAnswers) {
    struct Case {
        const char* answer;
        bool ok;
        int count;
        int firstDay;  // 0: not read
        int lastDay;
        const char* text;
    };
    // A count below 1 reads no dates; a count with no dates fails but keeps the count; a count
    // that is no integer leaves count at 77; one-digit fields, missing seconds and swapped ':' and
    // '.' are accepted; an impossible date fails after the first date is set.
    const Case cases[] = {
        {"0", true, 0, 0, 0, ""},
        {"-1 01.01.2024 00:00:00,02.01.2024 00:00:00", true, -1, 0, 0, ""},
        {"3", false, 3, 0, 0, "Fail decode INFO KLEN : '' is not a valid date and time"},
        {"x 01.01.2024 00:00:00,02.01.2024 00:00:00", false, 77, 0, 0,
         "Fail decode INFO KLEN : 'x' is not a valid integer value"},
        {"2 1.2.2024 9:05,3.2.2024 10:00:01", true, 2, 1, 3, ""},
        {"2 01.02.2024 09:05:00, 31.02.2024 10:00:00", false, 2, 1, 0,
         "Fail decode INFO KLEN : '31.02.2024 10:00:00' is not a valid date and time"},
        {"4 01:03:2024 08.00.00,15:03:2024 18.30.00", true, 4, 1, 15, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        sim->SetInfo("KLEN", c.answer);
        std::int32_t count = 77;
        platform::LocalDateTime first, last;
        // Days start at 99 so the cases show both dates are cleared before parsing, even when the
        // call fails.
        first.day = last.day = 99;
        EXPECT_EQ(link->GetKlenInfo(count, first, last), c.ok) << link->LastError;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(first.day, c.firstDay);
        EXPECT_EQ(last.day, c.lastDay);
        if (!c.ok) {
            EXPECT_EQ(link->LastError, c.text);
        }
    }
}

TEST_F(TextE2E, ClockFailsWhenTheDeviceRefusesOrStaysUnready) {
    fdsim::SimFault f;
    f.prefix = "SET TIME";
    f.status = "ERROR 4: Invalid date or time";
    f.count = 1;
    // One refusal of SET TIME: the message wraps the device error under the clock failure and the
    // command tag.
    sim->AddFault(f);
    EXPECT_FALSE(link->SetDateTime(6, Feb1st2019()));
    EXPECT_EQ(link->LastError,
              "Fail set device clock!\r\n[SET TIME] Device respond error! [MD][SET TIME 19/02/01,10:20:30+00]:\r\n"
              "\"ERROR 4: Invalid date or time\"");

    sim->SetPassword("4711");
    sim->ResetLogin();
    // The clock command itself is now refused with the password demand.
    EXPECT_FALSE(link->SetDateTime(6, Feb1st2019()));
    EXPECT_EQ(link->LastError.rfind("Fail set device clock!\r\n[SET TIME] Device respond with error!", 0), 0u)
        << link->LastError;
}

}  // namespace
