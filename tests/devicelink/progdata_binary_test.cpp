// Programming data over the binary frames, against an in-memory port on a
// fake clock: the request payloads byte for byte, the answer layouts and
// their length rules, the clamping and refusals before a write, and the
// flag maps. Answer frames are built by hand from the frame layout.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "platform/Cp1251.h"
#include "binary_test_support.h"

namespace {

using bintest::Bytes;
using bintest::Echo;
using bintest::Hex;

// The payload of a request frame: after AA 55 LogN [FrmN] Cmd Len.
std::string Payload(const std::string& frame, bool frameNo) {
    // A request frame is AA 55, the logical number, an optional frame number, the command and the
    // payload length. The header is therefore 6 bytes with a frame number and 5 without, and the
    // length byte sits just before the payload. A frame shorter than its header gives "".
    const std::size_t header = frameNo ? 6 : 5;
    if (frame.size() < header) return {};
    return frame.substr(header, static_cast<unsigned char>(frame[header - 1]));
}

std::uint8_t CommandOf(const std::string& frame, bool frameNo) {
    // The command byte follows the frame number when there is one, so it sits at index 4 rather
    // than 3.
    return static_cast<std::uint8_t>(frame[frameNo ? 4 : 3]);
}

// Text in the device code page: Windows-1251 bytes of 0xC0 and above
// lowered by 0x40.
std::string DevText(const std::string& utf8, std::size_t width) {
    // The text is first padded with spaces or cut to width bytes. Then each byte of 0xC0 or more
    // is lowered by 0x40, so 0xC0 becomes 0x80, while spaces and ASCII stay as they are.
    std::string s = platform::Utf8ToCp1251(utf8);
    s.resize(width, ' ');
    for (char& c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xC0) c = static_cast<char>(b - 0x40);
    }
    return s;
}

// Device type 1, whose request frames carry no frame number, so its payloads are read with the
// five-byte header.
class ProgDataEcr : public bintest::LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        link->DeviceType = 1;
    }
    // Returns the payload of the i-th frame written to the port; at() throws if fewer frames went
    // out.
    std::string Sent(std::size_t i = 0) const { return Payload(writes.at(i).bytes, false); }
};

// Device type 2, whose request frames carry a frame number, hence the six-byte header.
class ProgDataPrinter : public bintest::LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        link->DeviceType = 2;
    }
    std::string Sent(std::size_t i = 0) const { return Payload(writes.at(i).bytes, true); }
};

// ---- flag maps

TEST(ProgDataFlags, HeaderLineAttributes) {
    // Single device bits map as 0x02 to 0x10, 0x04 to 0x04, 0x08 to 0x08, 0x10 to 0x02 and 0x80 to
    // 0x01, and any other bit is dropped. Combined bits OR their parts: 0x92 = 0x80|0x10|0x02
    // gives 0x01|0x02|0x10 = 0x13, and 0xFE gives 0x1F.
    struct Case {
        int device, flags;
    };
    const Case cases[] = {
        {0x02, 0x10}, {0x04, 0x04}, {0x08, 0x08}, {0x10, 0x02}, {0x80, 0x01},
        {0x01, 0x00}, {0x20, 0x00}, {0x40, 0x00}, {0x61, 0x00},  // dropped bits
        {0x92, 0x13}, {0xFE, 0x1F},
        {0xFF, 0x01},  // the whole byte set stands for exactly 0x01
        {0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(TFDComm::AdvFlagsFromDevice(static_cast<std::uint8_t>(c.device)), c.flags);
    }
}

TEST(ProgDataFlags, ItemFlagsBothWays) {
    struct Case {
        int device, flags;
    };
    // Device bits map as 0x01 to 0x001, 0x02 to 0x020, 0x04 to 0x002 and 0x10 to 0x004; 0x08 and
    // the high bits are dropped. So 0xFF gives 0x001|0x002|0x004|0x020 = 0x027.
    const Case fromDevice[] = {{0x01, 0x001}, {0x02, 0x020}, {0x04, 0x002}, {0x08, 0x000}, {0x10, 0x004},
                               {0xE8, 0x000}, {0xFF, 0x027}};
    for (const Case& c : fromDevice) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(TFDComm::DepFlagsFromDevice(static_cast<std::uint8_t>(c.device)), c.flags);
    }
    // For those four bits the write map is the inverse. 0x008, 0x010 and the other high flags have
    // no device bit, so 0x1FF sends 0x01|0x02|0x04|0x10 = 0x17.
    const Case toDevice[] = {{0x01, 0x001}, {0x02, 0x020}, {0x04, 0x002}, {0x10, 0x004},
                             {0x00, 0x008}, {0x00, 0x010}, {0x00, 0x1D8}, {0x17, 0x1FF}};
    for (const Case& c : toDevice) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(TFDComm::DepFlagsToDevice(static_cast<std::uint16_t>(c.flags)), c.device);
    }
    // The four mapped bits survive a round trip through the device byte.
    for (int bit : {0x001, 0x002, 0x004, 0x020}) {
        EXPECT_EQ(TFDComm::DepFlagsFromDevice(TFDComm::DepFlagsToDevice(static_cast<std::uint16_t>(bit))), bit);
    }
}

// ---- header and footer lines

std::string EcrLines(std::size_t lineLen) {
    std::string data;
    for (int i = 0; i < 8; ++i) {
        data.push_back(static_cast<char>(i == 0 ? 0x92 : 0xFF));
        std::string line = "Line" + std::to_string(i + 1);
        line.resize(lineLen, ' ');
        data += line;
    }
    return data;
}

TEST_F(ProgDataEcr, HeaderLinesOf104BytesHaveTwelveCharacters) {
    // Splitting 104 bytes into eight records gives 13 bytes each: one attribute byte and 12
    // characters.
    std::string data = EcrLines(12);
    // Replaces "Lin" of the first line, just after its attribute byte, with device-coded letters,
    // so the read must turn them back into UTF-8.
    data.replace(1, 3, DevText("АБВ", 3));
    Then(Echo(0x11, data));
    TFD_AdvLines lines;
    lines.Lines[8] = "keep 9";
    ASSERT_TRUE(link->ReadAdvLines(1, lines)) << link->LastError;
    // The read command 0x11 carries an empty payload.
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(CommandOf(writes[0].bytes, false), 0x11);
    EXPECT_EQ(lines.Count, 8);
    EXPECT_EQ(lines.LineLen, 12);
    EXPECT_EQ(lines.Lines[0], "АБВe1       ");
    EXPECT_EQ(lines.Flags[0], 0x13);
    EXPECT_EQ(lines.Lines[7], "Line8       ");
    EXPECT_EQ(lines.Flags[7], 0x01);
    EXPECT_EQ(lines.Lines[8], "keep 9");  // beyond the read
}

TEST_F(ProgDataEcr, HeaderLineAnswerLengthRules) {
    struct Case {
        std::size_t size;
        const char* error;
    };
    // 100 bytes do not split into eight equal records, so they fail with the line-count text. An
    // empty answer fails with the too-short text instead.
    const Case cases[] = {
        {100, "Answer from ECR is not correct. Lines count must be 8."},
        {0, "Answer from ECR is too short."},  // no records: the line length must not wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Then(Echo(0x11, std::string(c.size, 'x')));
        TFD_AdvLines lines;
        EXPECT_FALSE(link->ReadAdvLines(1, lines));
        EXPECT_EQ(link->LastError, c.error);
        // LineLen stays 0 when a read fails.
        EXPECT_EQ(lines.LineLen, 0);
    }
    // Attribute bytes only: line length 0, eight flags and empty lines.
    {
        // Eight bytes make eight records holding only an attribute byte, so every line, including
        // the one preset to "old", becomes "". The flags map 0xFF to 0x01, 0x92 to 0x13, and both
        // 0x61 and 0x00 to 0x00.
        Then(Echo(0x11, std::string("\xFF\x92\x61\x00\xFF\x92\x61\x00", 8)));
        TFD_AdvLines lines;
        lines.Lines[0] = "old";
        ASSERT_TRUE(link->ReadAdvLines(1, lines)) << link->LastError;
        EXPECT_EQ(lines.Count, 8);
        EXPECT_EQ(lines.LineLen, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(lines.Flags.begin(), lines.Flags.begin() + 8),
                  (std::vector<std::uint8_t>{0x01, 0x13, 0x00, 0x00, 0x01, 0x13, 0x00, 0x00}));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(lines.Lines[static_cast<std::size_t>(i)], "") << i;
    }
    // The smallest answer that holds a character per line.
    Then(Echo(0x11, EcrLines(1)));
    TFD_AdvLines lines;
    ASSERT_TRUE(link->ReadAdvLines(1, lines)) << link->LastError;
    EXPECT_EQ(lines.LineLen, 1);
    EXPECT_EQ(lines.Lines[3], "L");
}

std::string PrinterRecords(int count, std::size_t lineLen, int firstNo) {
    // Builds records with attribute 0x80, which reads as flags 0x01, and lines "Row<n>" numbered
    // from firstNo and padded to lineLen.
    std::string data;
    for (int i = 0; i < count; ++i) {
        data.push_back(static_cast<char>(0x80));
        std::string line = "Row" + std::to_string(firstNo + i);
        line.resize(lineLen, ' ');
        data += line;
    }
    return data;
}

TEST_F(ProgDataPrinter, HeaderLinesOf186And124BytesGiveThirty) {
    // A printer answers command 0x11 with six lines and 0x17 with four. 6 × 31 = 186 and 4 × 31 =
    // 124, each 31-byte record being an attribute byte and 30 characters.
    Then(Echo(0x11, PrinterRecords(6, 30, 1)));
    Then(Echo(0x17, PrinterRecords(4, 30, 7)));
    TFD_AdvLines lines;
    ASSERT_TRUE(link->ReadAdvLines(2, lines)) << link->LastError;
    EXPECT_EQ(lines.Count, 10);
    EXPECT_EQ(lines.LineLen, 30);
    for (int i = 0; i < 10; ++i) {
        std::string expected = "Row" + std::to_string(i + 1);
        expected.resize(30, ' ');
        EXPECT_EQ(lines.Lines[static_cast<std::size_t>(i)], expected);
        EXPECT_EQ(lines.Flags[static_cast<std::size_t>(i)], 0x01);
    }
    // Two requests go out, the second being 0x17 with an empty payload.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(CommandOf(writes[1].bytes, true), 0x17);
    EXPECT_EQ(Sent(1), "");
}

TEST_F(ProgDataPrinter, SecondHeaderAnswerOfAnotherWidthFailsAfterSixLines) {
    Then(Echo(0x11, PrinterRecords(6, 31, 1)));  // 192 bytes
    Then(Echo(0x17, PrinterRecords(4, 30, 7)));  // 124 bytes
    TFD_AdvLines lines;
    lines.Lines[6] = "old 7";
    EXPECT_FALSE(link->ReadAdvLines(2, lines));
    EXPECT_EQ(link->LastError, "Unexpected format of printer answer.");
    EXPECT_EQ(lines.Count, 10);
    EXPECT_EQ(lines.LineLen, 31);
    EXPECT_EQ(lines.Lines[5].substr(0, 4), "Row6");
    EXPECT_EQ(lines.Lines[6], "old 7");
}

TEST_F(ProgDataPrinter, HeaderAnswerLengthRules) {
    struct Case {
        std::size_t first, second;
        bool secondSent;
    };
    // If the first answer is under 186 bytes or not a multiple of 6, the second command is never
    // sent. The second answer must be at least 124 bytes and a multiple of 4.
    const Case cases[] = {
        {180, 0, false},   // under 186
        {187, 0, false},   // not a multiple of 6
        {186, 120, true},  // second under 124
        {186, 126, true},  // not a multiple of 4
    };
    for (const Case& c : cases) {
        // The trace value packs both sizes; for example, 186 and 120 show as 186120.
        SCOPED_TRACE(c.first * 1000 + c.second);
        // Clearing the recorded writes lets each case count only its own requests.
        writes.clear();
        Then(Echo(0x11, std::string(c.first, 'a')));
        if (c.secondSent) Then(Echo(0x17, std::string(c.second, 'b')));
        TFD_AdvLines lines;
        EXPECT_FALSE(link->ReadAdvLines(2, lines));
        EXPECT_EQ(link->LastError, "Unexpected format of printer answer.");
        EXPECT_EQ(writes.size(), c.secondSent ? 2u : 1u);
    }
}

TEST_F(ProgDataPrinter, SilentSecondHeaderCommandKeepsItsProtocolText) {
    // No answer is scripted for 0x17, so it times out. The protocol text is kept, with the command
    // shown as the hex digits "17", and the lines from the first answer stay stored.
    Then(Echo(0x11, PrinterRecords(6, 30, 1)));
    TFD_AdvLines lines;
    EXPECT_FALSE(link->ReadAdvLines(2, lines));
    EXPECT_EQ(link->LastError, "Fail command FD: Fiscal device does not respond. Timeout! [Cmd:17]");
    EXPECT_EQ(lines.Lines[0].substr(0, 4), "Row1");
}

// ---- payment types

TEST_F(ProgDataEcr, PaymentNamesFollowEightBytes) {
    // An ECR answer is eight bytes followed by four names of six device characters, so it needs at
    // least 32 bytes.
    const std::string data = Bytes({0, 100, 0, 100, 0, 100, 0, 100}) + DevText("БРОЙ", 6) + "CHEQUE" +
                             DevText("ТАЛОН", 6) + "CARD  ";
    Then(Echo(0x1B, data));
    TFD_Payments pay;
    pay.IsFileBased = 1;
    pay.Names[5] = "untouched";
    ASSERT_TRUE(link->ReadPayments(1, pay)) << link->LastError;
    // A read from the device clears IsFileBased and fills four names of six characters. Names past
    // that count are left alone.
    EXPECT_EQ(pay.IsFileBased, 0);
    EXPECT_EQ(pay.Count, 4);
    EXPECT_EQ(pay.NameLen, 6);
    EXPECT_EQ(pay.Names[0], "БРОЙ  ");
    EXPECT_EQ(pay.Names[1], "CHEQUE");
    EXPECT_EQ(pay.Names[3], "CARD  ");
    EXPECT_EQ(pay.Rates[2], 1.0);
    EXPECT_EQ(pay.Names[5], "untouched");

    // 31 bytes is one short of 8 + 4 × 6.
    Then(Echo(0x1B, std::string(31, ' ')));
    EXPECT_FALSE(link->ReadPayments(1, pay));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
}

TEST_F(ProgDataPrinter, PaymentLayoutFollowsTheAnswerLength) {
    struct Case {
        std::size_t size;
        bool ok;
        int count, nameLen;
    };
    // On a printer, 80 bytes read as four names of 20, and 96 bytes as eight names of 12. Count is
    // set even when the length is refused: 8 for 81 bytes and 4 for 6 bytes.
    const Case cases[] = {{80, true, 4, 20}, {96, true, 8, 12}, {81, false, 8, 0}, {6, false, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Then(Echo(0x1B, std::string(c.size, 'N')));
        TFD_Payments pay;
        EXPECT_EQ(link->ReadPayments(2, pay), c.ok);
        EXPECT_EQ(pay.Count, c.count);
        if (c.ok) {
            EXPECT_EQ(pay.NameLen, c.nameLen);
            EXPECT_EQ(pay.Names[static_cast<std::size_t>(c.count - 1)], std::string(static_cast<std::size_t>(c.nameLen), 'N'));
        } else {
            EXPECT_EQ(link->LastError, "Unexpected format of printer answer.");
        }
    }
}

TEST_F(ProgDataEcr, PaymentWriteIsAlwaysFourNamesOfSix) {
    // Count 11 and NameLen 20 are ignored. The payload is always the eight bytes 00 64 repeated
    // four times, then names 1 to 4, each cut or padded to six device characters. So "CHEQUE-LONG"
    // loses its tail and "fifth" is not sent.
    Then(Echo(0x4B));
    TFD_Payments pay;
    pay.Count = 11;
    pay.NameLen = 20;
    pay.Names = {"В БРОЙ", "CHEQUE-LONG", "X", "", "fifth", "", "", "", "", "", ""};
    ASSERT_TRUE(link->WritePayments(1, pay)) << link->LastError;
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(CommandOf(writes[0].bytes, false), 0x4B);
    EXPECT_EQ(Hex(Sent()), Hex(Bytes({0, 0x64, 0, 0x64, 0, 0x64, 0, 0x64}) + DevText("В БРОЙ", 6) + "CHEQUE" +
                               "X     " + "      "));
}

TEST_F(ProgDataPrinter, PaymentWriteAsksForTheLayoutFirst) {
    // A printer write first sends 0x1B with no payload to learn the layout, then 0x2B with that
    // many names at that width. Here that is four names of 20, so "not sent" stays out.
    Then(Echo(0x1B, std::string(80, 'N')));  // four names of 20
    Then(Echo(0x2B));
    TFD_Payments pay;
    pay.Names = {"Брой", "Карта", "C", "D", "not sent"};
    ASSERT_TRUE(link->WritePayments(2, pay)) << link->LastError;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(CommandOf(writes[0].bytes, true), 0x1B);
    EXPECT_EQ(Sent(0), "");
    EXPECT_EQ(CommandOf(writes[1].bytes, true), 0x2B);
    EXPECT_EQ(Sent(1), DevText("Брой", 20) + DevText("Карта", 20) + DevText("C", 20) + DevText("D", 20));

    // When the layout answer cannot be read, the write stops after the query.
    writes.clear();
    Then(Echo(0x1B, std::string(81, 'N')));
    EXPECT_FALSE(link->WritePayments(2, pay));
    EXPECT_EQ(link->LastError, "Unexpected format of printer answer.");
    EXPECT_EQ(writes.size(), 1u);  // no write after a layout it cannot read
}

// Two sends go out for the link's own device type, not the argument: the
// frame number shows which one was used.
TEST_F(ProgDataEcr, SomeSendsFollowTheLinksOwnType) {
    const auto hasFrameNo = [](const std::string& frame) {
        // Without a frame number, byte 4 is the payload length and the frame is that length plus
        // six bytes. Any other size is taken to mean the frame carries a frame number.
        return frame.size() != static_cast<unsigned char>(frame[4]) + 6u;
    };
    Then(Echo(0x1B, std::string(80, 'N')));
    Then(Echo(0x2B));
    TFD_Payments pay;
    ASSERT_TRUE(link->WritePayments(2, pay)) << link->LastError;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(hasFrameNo(writes[0].bytes));   // the layout query: the argument's type
    EXPECT_FALSE(hasFrameNo(writes[1].bytes));  // the write: the link's type 1
    EXPECT_EQ(CommandOf(writes[1].bytes, false), 0x2B);

    writes.clear();
    // The read below asks for type 1, but it goes out framed like the link's own type 2.
    link->DeviceType = 2;
    Then(Echo(0x13, std::string(32, '\0')));
    TFDComm::TBoolParams params{};
    ASSERT_TRUE(link->ReadBoolParams(1, params)) << link->LastError;
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(hasFrameNo(writes[0].bytes));
    EXPECT_EQ(CommandOf(writes[0].bytes, true), 0x13);
}

// ---- yes/no parameters

TEST_F(ProgDataEcr, YesNoParametersReadFromTheFirstByteOfEachWord) {
    // Sixteen parameters take two bytes each. A parameter is true when the first byte of its word
    // is nonzero, whatever the second byte holds.
    std::string data(32, '\0');
    data[0] = '\xFF';           // FF 00: set
    data[3] = '\xFF';           // 00 FF: clear
    data[30] = '\xFF';          // parameter 16
    data[31] = '\xFF';
    Then(Echo(0x13, data));
    TFDComm::TBoolParams params{};
    // Set beforehand to show that the read overwrites every parameter.
    params[1] = true;
    ASSERT_TRUE(link->ReadBoolParams(1, params)) << link->LastError;
    EXPECT_EQ(Sent(), "");
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(params[i], i == 0 || i == 15);
    }

    // 31 bytes is one short of sixteen words.
    Then(Echo(0x13, std::string(31, '\xFF')));
    EXPECT_FALSE(link->ReadBoolParams(1, params));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
}

TEST_F(ProgDataEcr, YesNoParametersWrittenAsWords) {
    Then(Echo(0x43));
    TFDComm::TBoolParams params{};
    params[0] = params[2] = params[15] = true;
    ASSERT_TRUE(link->WriteBoolParams(1, params)) << link->LastError;
    EXPECT_EQ(CommandOf(writes[0].bytes, false), 0x43);
    // Each true parameter i goes out as FF FF at bytes 2i and 2i+1, and each false one as 00 00.
    std::string expected(32, '\0');
    for (int i : {0, 2, 15}) expected.replace(static_cast<std::size_t>(2 * i), 2, "\xFF\xFF");
    EXPECT_EQ(Hex(Sent()), Hex(expected));
}

// ---- departments

std::string DepartmentAnswer(int no, const std::string& price4, int group, int vat, const std::string& name12,
                             int payType, int flags) {
    // Builds a 30-byte department record: the number as two big-endian bytes, a four-byte price, a
    // group byte, a VAT byte, four zero bytes, a 12-character name, pay type, flags and four more
    // zero bytes.
    return Bytes({no >> 8, no}) + price4 + Bytes({group, vat, 0, 0, 0, 0}) + name12 + Bytes({payType, flags}) +
           std::string(4, '\0');
}

TEST_F(ProgDataEcr, DepartmentReadFromThirtyBytes) {
    // FF FF FF 9C is -100 as a signed big-endian integer, read as -1.00 in hundredths. Group byte
    // 0 and VAT byte 1 read one higher, as 1 and 2. Flags 0x13 = 0x10|0x02|0x01 give
    // 0x004|0x020|0x001.
    Then(Echo(0x17, DepartmentAnswer(3, Bytes({0xFF, 0xFF, 0xFF, 0x9C}), 0, 1, DevText("ХРАНИ", 12), 4, 0x13)));
    TFD_Department dep;
    dep.Form = 1;
    dep.Extra1 = "5";
    dep.Extra2 = "6";
    ASSERT_TRUE(link->ReadDepartment(1, 3, dep)) << link->LastError;
    // The request payload is the department number as two big-endian bytes.
    EXPECT_EQ(Hex(Sent()), "00 03");
    EXPECT_EQ(dep.Form, 0);
    EXPECT_EQ(dep.Number, 3);
    EXPECT_DOUBLE_EQ(dep.Price, -1.0);
    EXPECT_EQ(dep.Group, 1);
    EXPECT_EQ(dep.TaxGroup, 2);
    EXPECT_EQ(dep.Name, "ХРАНИ       ");
    EXPECT_EQ(dep.PayType, 4);  // not lowered by one on this record
    EXPECT_EQ(dep.Flags, 0x001 | 0x020 | 0x004);
    // A successful read resets Form and empties both extra fields.
    EXPECT_EQ(dep.Extra1, "");
    EXPECT_EQ(dep.Extra2, "");

    // 29 bytes is one short of a record, yet Form and Extra1 are reset all the same.
    Then(Echo(0x17, std::string(29, '\0')));
    dep.Form = 1;
    dep.Extra1 = "5";
    EXPECT_FALSE(link->ReadDepartment(1, 3, dep));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
    EXPECT_EQ(dep.Form, 0);
    EXPECT_EQ(dep.Extra1, "");
}

TEST_F(ProgDataEcr, DepartmentWriteLayoutByteForByte) {
    Then(Echo(0x47));
    TFD_Department dep;
    dep.Number = 0x0102;
    dep.Price = 0.125;  // a tie goes to the even 12
    dep.Group = 1;
    dep.TaxGroup = 2;
    dep.Name = "Напитки";
    dep.PayType = 3;
    dep.Flags = 0x001 | 0x008 | 0x020;
    ASSERT_TRUE(link->WriteDepartment(1, dep)) << link->LastError;
    EXPECT_EQ(CommandOf(writes[0].bytes, false), 0x47);
    // The price 0.125 is 12.5 hundredths and goes out as 0C. Group 1 and VAT group 2 go out as 0
    // and 1. Flags 0x001|0x020 become 0x01|0x02 = 0x03, while 0x008 has no device bit, and pay
    // type 3 is sent unchanged.
    EXPECT_EQ(Hex(Sent()), Hex(Bytes({0x01, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x01, 0, 0, 0, 0}) +
                               DevText("Напитки", 12) + Bytes({0x03, 0x03, 0, 0, 0, 0})));
}

TEST_F(ProgDataEcr, DepartmentPricesInHundredths) {
    struct Case {
        double price;
        const char* wire;
    };
    // Prices are multiplied by 100 and rounded half to even. So 0.375 gives 37.5 and then 38
    // (0x26), -0.125 gives -12 (FFFFFFF4), and 21474836.47 gives 2147483647, the largest signed
    // 32-bit value.
    const Case cases[] = {
        {0.125, "00 00 00 0C"}, {0.375, "00 00 00 26"}, {12.5, "00 00 04 E2"}, {0.0, "00 00 00 00"},
        {-1.0, "FF FF FF 9C"},  {-0.125, "FF FF FF F4"}, {21474836.47, "7F FF FF FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        writes.clear();
        Then(Echo(0x47));
        TFD_Department dep;
        dep.Number = 1;
        dep.Price = c.price;
        ASSERT_TRUE(link->WriteDepartment(1, dep)) << link->LastError;
        // The price is payload bytes 2 to 5, right after the number.
        EXPECT_EQ(Hex(Sent().substr(2, 4)), c.wire);
    }
}

TEST_F(ProgDataEcr, DepartmentOutOfRangeValuesFallBackToDefaults) {
    struct Case {
        int group, tax, pay;
        const char* bytes67;
        int payByte;
    };
    // Group 1 to 10 goes out as group - 1 and VAT 1 to 8 as VAT - 1, while pay type 1 to 4 goes
    // out as it is. Each value outside its range falls back on its own, to group 1, VAT 2 or pay
    // type 1; for example, (11, 9, 5) sends 00 01 and 1.
    const Case cases[] = {
        {11, 9, 5, "00 01", 1}, {0, 0, 0, "00 01", 1}, {10, 8, 4, "09 07", 4}, {-3, -1, -7, "00 01", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        writes.clear();
        Then(Echo(0x47));
        TFD_Department dep;
        dep.Number = 5;
        dep.Group = c.group;
        dep.TaxGroup = c.tax;
        dep.PayType = c.pay;
        ASSERT_TRUE(link->WriteDepartment(1, dep)) << link->LastError;
        // Bytes 6 and 7 are group and VAT. Byte 24 is the pay type, after 2 + 4 + 6 + 12 bytes.
        EXPECT_EQ(Hex(Sent().substr(6, 2)), c.bytes67);
        EXPECT_EQ(static_cast<unsigned char>(Sent()[24]), c.payByte);
    }
}

TEST_F(ProgDataEcr, DepartmentReadThenWrittenBackSendsTheSameGroups) {
    // Reading a record and writing it back reproduces its bytes. The price 0x96 = 150 is read as
    // 1.50, group and VAT shift down and back up by one, and flags 0x04 read as 0x002 and are
    // written as 0x04 again.
    Then(Echo(0x17, DepartmentAnswer(4, Bytes({0, 0, 0, 0x96}), 0, 1, "Dep 4       ", 2, 0x04)));
    TFD_Department dep;
    ASSERT_TRUE(link->ReadDepartment(1, 4, dep)) << link->LastError;
    Then(Echo(0x47));
    ASSERT_TRUE(link->WriteDepartment(1, dep)) << link->LastError;
    EXPECT_EQ(Hex(Sent(1)), Hex(DepartmentAnswer(4, Bytes({0, 0, 0, 0x96}), 0, 1, "Dep 4       ", 2, 0x04)));
}

TEST_F(ProgDataEcr, PriceThatDoesNotFitTheWireIsRefusedUnsent) {
    // Prices outside a signed 32-bit count of hundredths, such as 21474836.48, are refused before
    // anything is sent, for departments and PLUs alike. NaN and infinity are refused the same way.
    // The error text names the record number.
    const double prices[] = {21474836.48, -21474836.49, 1e12, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double price : prices) {
        SCOPED_TRACE(price);
        TFD_Department dep;
        dep.Number = 7;
        dep.Price = price;
        EXPECT_FALSE(link->WriteDepartment(1, dep));
        EXPECT_EQ(link->LastError.rfind("Невалиден данни за департамент: 7\r\nInvalid DEP price: ", 0), 0u)
            << link->LastError;

        TFD_PLU plu;
        plu.Number = 9;
        plu.Price = price;
        EXPECT_FALSE(link->WritePlu(1, plu, 18));
        EXPECT_EQ(link->LastError.rfind("Невалиден данни за артикул: 9\r\nInvalid PLU price: ", 0), 0u)
            << link->LastError;
    }
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(port->Written(), "");
}

TEST_F(ProgDataEcr, DepartmentAndCashierCountsFromThePAnswer) {
    struct Case {
        std::string answer;
        bool depOk;
        int deps;
        bool cashOk;
        int cashiers;
    };
    // The department count comes from byte 4 and the cashier count from byte 5 of the 0x50 answer.
    // Byte 4 is one more than the count, so 11 gives 10, and both 1 and 0 give 0. A five-byte
    // answer serves the department count but not the cashier count; four bytes serve neither.
    const Case cases[] = {
        {Bytes({0, 0, 0, 0xA0, 11, 8, 0, 0}) + "MODEL", true, 10, true, 8},
        {Bytes({0, 0, 0, 0xA0, 0, 0}), true, 0, true, 0},  // a stored 0 means none, not 65535
        {Bytes({0, 0, 0, 0xA0, 1, 30}), true, 0, true, 30},
        {Bytes({0, 0, 0, 0xA0, 11}), true, 10, false, 0},  // 5 bytes: no cashier count
        {Bytes({0, 0, 0, 0xA0}), false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.answer));
        Then(Echo(0x50, c.answer));
        // 777 only marks the value before the call; it is not checked when the call fails.
        std::uint16_t deps = 777;
        EXPECT_EQ(link->GetDepartmentCount(1, deps), c.depOk);
        if (c.depOk) EXPECT_EQ(deps, c.deps);
        else EXPECT_EQ(link->LastError, "Answer from ECR is too short.");

        Then(Echo(0x50, c.answer));
        std::uint16_t cashiers = 777;
        EXPECT_EQ(link->GetCashierCount(1, cashiers), c.cashOk);
        if (c.cashOk) EXPECT_EQ(cashiers, c.cashiers);
        else EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
    }
}

// ---- cashiers

TEST_F(ProgDataEcr, CashierPasswordReadAsBcdDigits) {
    // The answer is the number in two bytes, a 12-character name, then password bytes. Each byte
    // reads as two BCD digits, high nibble first, so 12 34 05 90 gives "12340590".
    Then(Echo(0x1A, Bytes({0, 2}) + DevText("МАРИЯ", 12) + Bytes({0x12, 0x34, 0x05, 0x90, 0, 0})));
    TFD_Cashier c;
    c.Form = 1;
    c.Flags = 0x0F;
    ASSERT_TRUE(link->ReadCashier(1, 2, c)) << link->LastError;
    EXPECT_EQ(Hex(Sent()), "00 02");
    EXPECT_EQ(c.Number, 2);
    EXPECT_EQ(c.Name, "МАРИЯ       ");
    EXPECT_EQ(c.Password, "12340590");
    EXPECT_EQ(c.Form, 1);  // left as the caller passed them
    EXPECT_EQ(c.Flags, 0x0F);

    // As far as the answer reaches.
    Then(Echo(0x1A, Bytes({0, 3}) + "ABCDEFGHIJKL" + Bytes({0x05})));
    ASSERT_TRUE(link->ReadCashier(1, 3, c)) << link->LastError;
    EXPECT_EQ(c.Name, "ABCDEFGHIJKL");
    // A single password byte still gives its two digits.
    EXPECT_EQ(c.Password, "05");
    Then(Echo(0x1A, Bytes({0, 3}) + "ABCDEFGHIJ"));
    ASSERT_TRUE(link->ReadCashier(1, 3, c)) << link->LastError;
    EXPECT_EQ(c.Name, "ABCDEFGHIJ");
    EXPECT_EQ(c.Password, "");

    // Anything under 12 bytes, the number plus ten name characters, is refused.
    Then(Echo(0x1A, std::string(11, 'x')));
    EXPECT_FALSE(link->ReadCashier(1, 3, c));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
}

TEST_F(ProgDataEcr, CashierPasswordWrittenAsBcd) {
    struct Case {
        const char* password;
        const char* wire;
    };
    // Digits pack two per byte, high nibble first. When fewer than eight digits are given, the
    // remaining bytes are filled with zeros, so "05" sends 05 00 00 00 and "+12" sends 01 20 00
    // 00.
    const Case cases[] = {
        {"1234", "12 34 00 00"},
        {"123456789", "12 34 56 78"},
        {"0", "00 00 00 00"},
        {"05", "05 00 00 00"},
        {"98765432", "98 76 54 32"},
        // Any whole number of 0 or more, however long: its first eight
        // characters go out, a sign as the digit 0.
        {"2147483648", "21 47 48 36"},
        {"9999999999", "99 99 99 99"},
        {"+12", "01 20 00 00"},
        {"-0", "00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        writes.clear();
        Then(Echo(0x4A));
        TFD_Cashier cashier;
        cashier.Number = 7;
        cashier.Name = "Иван";
        cashier.Password = c.password;
        ASSERT_TRUE(link->WriteCashier(1, cashier)) << link->LastError;
        EXPECT_EQ(CommandOf(writes[0].bytes, false), 0x4A);
        const std::string sent = Sent();
        // A cashier record is 20 bytes: the number, a 12-character name, four password bytes and
        // two zero bytes.
        ASSERT_EQ(sent.size(), 20u);
        EXPECT_EQ(sent.substr(0, 2), Bytes({0, 7}));
        EXPECT_EQ(sent.substr(2, 12), DevText("Иван", 12));
        EXPECT_EQ(Hex(sent.substr(14, 4)), c.wire);
        EXPECT_EQ(sent.substr(18), Bytes({0, 0}));
    }
}

TEST_F(ProgDataEcr, CashierPasswordThatIsNoNumberSendsNothing) {
    // Each of these is refused with the same text before anything reaches the port. They have no
    // digits, a minus before a nonzero number, two signs, blanks, letters, a hex prefix or a
    // decimal point.
    for (const char* password : {"12a4", "", "-12", "-", "+", " 12", "12 ", "abcd", "0x1F", "+-1", "1.5"}) {
        SCOPED_TRACE(password);
        TFD_Cashier cashier;
        cashier.Number = 1;
        cashier.Password = password;
        EXPECT_FALSE(link->WriteCashier(1, cashier));
        EXPECT_EQ(link->LastError, "Невалидна парола за касиер! Трябва да е цифри!");
    }
    EXPECT_EQ(port->Written(), "");
}

// ---- PLUs

TEST_F(ProgDataEcr, PluNameWidthAndCount) {
    struct Width {
        std::string answer;
        bool ok;
        int len;
    };
    // In the 0x50 answer, byte 3 of 0x81 gives 18-character PLU names, while 0x80 and 0x20 give
    // 12. The answer needs at least five bytes.
    const Width widths[] = {{Bytes({0, 0, 0, 0x81, 11}), true, 18},
                            {Bytes({0, 0, 0, 0x80, 11}), true, 12},
                            {Bytes({0, 0, 0, 0x20, 11, 8, 0, 0}) + "M", true, 12},
                            {Bytes({0, 0, 0, 0x81}), false, 0}};
    for (const Width& w : widths) {
        SCOPED_TRACE(Hex(w.answer));
        Then(Echo(0x50, w.answer));
        std::uint16_t len = 0;
        EXPECT_EQ(link->GetPluNameLength(1, len), w.ok);
        if (w.ok) EXPECT_EQ(len, w.len);
        else EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
    }

    // The PLU count is bytes 10 and 11 of the 0x3C answer, big-endian, so 0x752F gives 29999. 11
    // bytes is too short.
    Then(Echo(0x3C, std::string(10, '\0') + Bytes({0x75, 0x2F})));
    std::uint16_t count = 0;
    ASSERT_TRUE(link->GetPluCount(1, count)) << link->LastError;
    EXPECT_EQ(count, 29999);
    EXPECT_EQ(CommandOf(writes.back().bytes, false), 0x3C);
    Then(Echo(0x3C, std::string(11, '\0')));
    EXPECT_FALSE(link->GetPluCount(1, count));
    EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
}

std::string PluAnswer(int no, std::int32_t cents, int group, int vat, const std::string& name, int pay, int dep,
                      int flags) {
    // Builds a PLU record: the two-byte number, the price in hundredths as four big-endian bytes,
    // four zero bytes, group, VAT, four zero bytes, the name, pay type, department, flags and four
    // zero bytes. That is 35 bytes with a 12-character name and 41 with an 18-character one.
    const auto u = static_cast<std::uint32_t>(cents);
    return Bytes({no >> 8, no, static_cast<int>(u >> 24), static_cast<int>(u >> 16), static_cast<int>(u >> 8),
                  static_cast<int>(u), 0, 0, 0, 0, group, vat, 0, 0, 0, 0}) +
           name + Bytes({pay, dep, flags, 0, 0, 0, 0});
}

// A PLU with its form and every extra field set, to see which of them a
// read resets.
TFD_PLU DirtiedPlu() {
    TFD_PLU plu;
    plu.Form = 1;
    plu.Barcodes = "111";
    plu.DepExtra = "x";
    plu.Extra1 = "1";
    plu.Extra2 = "2";
    return plu;
}

TEST_F(ProgDataEcr, PluAnswerLengthPicksTheLayout) {
    struct Case {
        std::size_t size;
        int width;  // 0: too short
    };
    // 35 to 40 bytes read the 12-character layout, with pay type, department and flags at 28 to
    // 30. 41 bytes or more read the 18-character layout, with them at 34 to 36. Anything under 35
    // is refused.
    const Case cases[] = {{35, 12}, {40, 12}, {41, 18}, {45, 18}, {34, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Marker bytes at both places the tail can be read from.
        std::string data(c.size, '\0');
        // Puts the number 5 in the low byte.
        data[1] = 5;
        data.replace(16, 12, "ABCDEFGHIJKL");
        if (c.size > 30) data.replace(28, 3, Bytes({2, 3, 0x01}));
        if (c.size > 36) data.replace(34, 3, Bytes({1, 7, 0x10}));
        Then(Echo(0x16, data));
        TFD_PLU plu = DirtiedPlu();
        const bool ok = link->ReadPlu(1, 5, plu);
        // Form and the extra fields are reset whether or not the length is accepted.
        EXPECT_EQ(plu.Form, 0);
        EXPECT_EQ(plu.Barcodes + plu.DepExtra + plu.Extra1 + plu.Extra2, "");
        if (c.width == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(link->LastError, "Answer from ECR is too short.");
            continue;
        }
        ASSERT_TRUE(ok) << link->LastError;
        EXPECT_EQ(plu.Number, 5);
        if (c.width == 12) {
            EXPECT_EQ(plu.Name, "ABCDEFGHIJKL");
            // Pay type byte 2 reads as 3, because PLU pay types are raised by one on read, unlike
            // in the department record.
            EXPECT_EQ(plu.PayType, 3);
            EXPECT_EQ(plu.Department, 3);
            EXPECT_EQ(plu.Flags, 0x001);
        } else {
            EXPECT_EQ(plu.PayType, 2);
            EXPECT_EQ(plu.Department, 7);
            EXPECT_EQ(plu.Flags, 0x004);
        }
    }
}

// A department or PLU read empties the extra fields only once an answer
// has come: a protocol failure ends the read before that and leaves the
// caller's fields as they were; only the form is reset.
TEST_F(ProgDataEcr, ProtocolFailureInARecordReadLeavesTheExtraFieldsAlone) {
    // Each pair holds the expected protocol text and the raw bytes the port gives back; "" means
    // no answer at all.
    const std::pair<std::string, std::string> failures[] = {
        {"Out of Paper!", bintest::AnswerFrame(0x6F, "")},
        {"Fiscal device does not respond. Timeout!", ""},  // silence, also after the repeat
    };
    for (const auto& [text, answer] : failures) {
        SCOPED_TRACE(text);
        Then(bintest::Raw(answer));
        TFD_Department dep;
        dep.Form = 1;
        dep.Extra1 = "5";
        dep.Extra2 = "6";
        EXPECT_FALSE(link->ReadDepartment(1, 3, dep));
        EXPECT_EQ(link->LastError, "Fail command FD: " + text + " [Cmd:17]");
        EXPECT_EQ(dep.Form, 0);
        EXPECT_EQ(dep.Extra1 + "|" + dep.Extra2, "5|6");

        // Clearing the script makes each read start from its own scripted answer.
        script.clear();
        Then(bintest::Raw(answer));
        TFD_PLU plu = DirtiedPlu();
        EXPECT_FALSE(link->ReadPlu(1, 5, plu));
        EXPECT_EQ(link->LastError, "Fail command FD: " + text + " [Cmd:16]");
        EXPECT_EQ(plu.Form, 0);
        EXPECT_EQ(plu.Barcodes + "|" + plu.DepExtra + "|" + plu.Extra1 + "|" + plu.Extra2, "111|x|1|2");
        script.clear();
    }
}

TEST_F(ProgDataEcr, PluReadAndWrittenBack) {
    // The price of -250 hundredths reads as -2.50. Group byte 0, VAT byte 1 and pay byte 0 read as
    // 1, 2 and 1, department 2 is kept, and flags 0x02 read as 0x020.
    const std::string answer = PluAnswer(300, -250, 0, 1, DevText("Хляб бял", 18), 0, 2, 0x02);
    Then(Echo(0x16, answer));
    TFD_PLU plu;
    ASSERT_TRUE(link->ReadPlu(1, 0x1012C, plu)) << link->LastError;  // the low 16 bits go out
    EXPECT_EQ(Hex(Sent()), "01 2C");
    EXPECT_EQ(plu.Number, 300);
    EXPECT_DOUBLE_EQ(plu.Price, -2.5);
    EXPECT_EQ(plu.Group, 1);
    EXPECT_EQ(plu.TaxGroup, 2);
    EXPECT_EQ(plu.PayType, 1);
    EXPECT_EQ(plu.Department, 2);
    EXPECT_EQ(plu.Flags, 0x020);
    EXPECT_EQ(plu.Name, "Хляб бял          ");

    Then(Echo(0x46));
    // Written back with an 18-character width, the payload equals the answer byte for byte.
    ASSERT_TRUE(link->WritePlu(1, plu, 18)) << link->LastError;
    EXPECT_EQ(CommandOf(writes[1].bytes, false), 0x46);
    EXPECT_EQ(Hex(Sent(1)), Hex(answer));
}

TEST_F(ProgDataEcr, PluWriteLayoutWithTwelveCharacterNames) {
    Then(Echo(0x46));
    TFD_PLU plu;
    plu.Number = 17;
    plu.Name = "Мляко 1л прясно";
    plu.Price = 2.34;
    plu.Group = 3;
    plu.TaxGroup = 4;
    plu.PayType = 2;
    plu.Department = 9;
    plu.Flags = 0x004 | 0x002;
    ASSERT_TRUE(link->WritePlu(1, plu, 12)) << link->LastError;
    // 2.34 goes out as 234 hundredths, and group 3, VAT 4 and pay type 2 each go down by one.
    // Flags 0x004|0x002 become 0x10|0x04 = 0x14. The name is cut to 12 device characters, giving
    // 35 bytes in all.
    const std::string sent = Sent();
    ASSERT_EQ(sent.size(), 35u);
    EXPECT_EQ(Hex(sent), Hex(PluAnswer(17, 234, 2, 3, DevText("Мляко 1л прясно", 12), 1, 9, 0x14)));
}

TEST_F(ProgDataEcr, PluOutOfRangeValuesFallBackToDefaults) {
    Then(Echo(0x46));
    TFD_PLU plu;
    plu.Number = 1;
    // All four values are outside their ranges and fall back. Department 10 is refused for a PLU,
    // although 9 was accepted in the layout test.
    plu.Department = 10;
    plu.Group = 0;
    plu.PayType = 11;
    plu.TaxGroup = 9;
    ASSERT_TRUE(link->WritePlu(1, plu, 12)) << link->LastError;
    const std::string sent = Sent();
    // Group and VAT sit at bytes 10 and 11, after the number, the price and four zero bytes. Pay
    // type and department sit at 28 and 29, after the 12-character name.
    EXPECT_EQ(static_cast<unsigned char>(sent[10]), 0);  // group 1
    EXPECT_EQ(static_cast<unsigned char>(sent[11]), 1);  // VAT group 2
    EXPECT_EQ(static_cast<unsigned char>(sent[28]), 0);  // payment type 1
    EXPECT_EQ(static_cast<unsigned char>(sent[29]), 1);  // department 1
}

// ---- types an operation does not serve

TEST_F(ProgDataEcr, NotSupportedTextsSendNothing) {
    // Each operation and device type has an expected text in the table below. Each call must
    // return false with exactly that text, and the port must stay unused.
    const std::string printer = "Фискалния принтер не поддържа тази функция";
    const std::string fuvas = "ФУВАС не поддържа тази функция!";
    const std::string device = "Устройството не поддържа тази функция";
    const std::string deviceAlt = "Устроиството не поддържа тази функция";
    const std::string other = "Unsupported device type!";

    struct Op {
        const char* name;
        std::function<bool(TFDComm&, std::uint8_t)> call;
        // Expected text for types 0 to 8; "" = served (not tested here).
        std::vector<std::string> texts;
    };
    TFD_AdvLines lines;
    TFD_Payments pay;
    pay.Count = 1;
    TFDComm::TBoolParams params{};
    TFD_Department dep;
    TFD_Cashier cashier;
    TFD_PLU plu;
    TFD_Customer cust;
    std::uint16_t n = 0;
    const std::vector<Op> ops = {
        {"ReadAdvLines", [&](TFDComm& l, std::uint8_t t) { return l.ReadAdvLines(t, lines); },
         {other, "", "", "", other, "", "", "", other}},
        {"ReadPayments", [&](TFDComm& l, std::uint8_t t) { return l.ReadPayments(t, pay); },
         {other, "", "", "", other, fuvas, "", "", other}},
        {"WritePayments", [&](TFDComm& l, std::uint8_t t) { return l.WritePayments(t, pay); },
         {other, "", "", "", other, fuvas, "", "", other}},
        {"ReadBoolParams", [&](TFDComm& l, std::uint8_t t) { return l.ReadBoolParams(t, params); },
         {other, "", printer, printer, other, fuvas, other, other, other}},
        {"WriteBoolParams", [&](TFDComm& l, std::uint8_t t) { return l.WriteBoolParams(t, params); },
         {other, "", printer, printer, other, fuvas, other, other, other}},
        {"GetDepartmentCount", [&](TFDComm& l, std::uint8_t t) { return l.GetDepartmentCount(t, n); },
         {other, "", printer, printer, other, "", "", other, other}},
        {"ReadDepartment", [&](TFDComm& l, std::uint8_t t) { return l.ReadDepartment(t, 1, dep); },
         {other, "", printer, printer, other, "", "", other, other}},
        {"WriteDepartment", [&](TFDComm& l, std::uint8_t t) { return l.WriteDepartment(t, dep); },
         {other, "", printer, printer, other, "", "", other, other}},
        {"GetCashierCount", [&](TFDComm& l, std::uint8_t t) { return l.GetCashierCount(t, n); },
         {other, "", device, device, other, device, "", other, other}},
        {"ReadCashier", [&](TFDComm& l, std::uint8_t t) { return l.ReadCashier(t, 1, cashier); },
         {other, "", device, device, other, device, "", other, other}},
        {"WriteCashier", [&](TFDComm& l, std::uint8_t t) { return l.WriteCashier(t, cashier); },
         {other, "", device, device, other, device, "", other, other}},
        {"GetPluNameLength", [&](TFDComm& l, std::uint8_t t) { return l.GetPluNameLength(t, n); },
         {other, "", printer, printer, other, fuvas, "", printer, other}},
        {"GetPluCount", [&](TFDComm& l, std::uint8_t t) { return l.GetPluCount(t, n); },
         {other, "", printer, printer, other, fuvas, "", printer, other}},
        {"ReadPlu", [&](TFDComm& l, std::uint8_t t) { return l.ReadPlu(t, 1, plu); },
         {other, "", device, device, other, device, "", device, other}},
        {"WritePlu", [&](TFDComm& l, std::uint8_t t) { return l.WritePlu(t, plu, 12); },
         {other, "", printer, printer, other, fuvas, "", other, other}},
        {"GetCustomerNameLength", [&](TFDComm& l, std::uint8_t t) { return l.GetCustomerNameLength(t, n); },
         {other, "", deviceAlt, deviceAlt, other, deviceAlt, "", "", other}},
        {"GetCustomerCount", [&](TFDComm& l, std::uint8_t t) { return l.GetCustomerCount(t, n); },
         {other, deviceAlt, deviceAlt, deviceAlt, other, deviceAlt, "", deviceAlt, other}},
        {"ReadCustomer", [&](TFDComm& l, std::uint8_t t) { return l.ReadCustomer(t, 1, cust); },
         {other, device, device, device, other, device, "", "", other}},
        {"WriteCustomer", [&](TFDComm& l, std::uint8_t t) { return l.WriteCustomer(t, cust); },
         {other, device, device, device, other, device, "", device, other}},
    };
    for (const Op& op : ops) {
        for (std::uint8_t type = 0; type < op.texts.size(); ++type) {
            if (op.texts[type].empty()) continue;
            SCOPED_TRACE(std::string(op.name) + " type " + std::to_string(type));
            // Presetting "before" proves each call writes its own text every time.
            link->LastError = "before";
            EXPECT_FALSE(op.call(*link, type));
            EXPECT_EQ(link->LastError, op.texts[type]);
        }
        // Far outside the known types as well.
        EXPECT_FALSE(op.call(*link, 200));
        EXPECT_EQ(link->LastError, other);
    }
    EXPECT_EQ(port->Written(), "");
}

TEST_F(ProgDataEcr, FixedSizesNeedNoExchange) {
    // These device types have fixed sizes, answered without any exchange, so nothing reaches the
    // port.
    struct Case {
        const char* name;
        std::function<bool(TFDComm&, std::uint16_t&)> call;
        int value;
    };
    const Case cases[] = {
        {"FUVAS departments", [](TFDComm& l, std::uint16_t& v) { return l.GetDepartmentCount(5, v); }, 1},
        {"ETR departments", [](TFDComm& l, std::uint16_t& v) { return l.GetDepartmentCount(6, v); }, 100},
        {"ETR cashiers", [](TFDComm& l, std::uint16_t& v) { return l.GetCashierCount(6, v); }, 30},
        {"ETR PLU name", [](TFDComm& l, std::uint16_t& v) { return l.GetPluNameLength(6, v); }, 20},
        {"ETR PLUs", [](TFDComm& l, std::uint16_t& v) { return l.GetPluCount(6, v); }, 29999},
        {"ECR customer name", [](TFDComm& l, std::uint16_t& v) { return l.GetCustomerNameLength(1, v); }, 20},
        {"ETR customer name", [](TFDComm& l, std::uint16_t& v) { return l.GetCustomerNameLength(6, v); }, 50},
        {"FTR customer name", [](TFDComm& l, std::uint16_t& v) { return l.GetCustomerNameLength(7, v); }, 50},
        {"ETR customers", [](TFDComm& l, std::uint16_t& v) { return l.GetCustomerCount(6, v); }, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t v = 0;
        ASSERT_TRUE(c.call(*link, v)) << link->LastError;
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(port->Written(), "");
}

}  // namespace
