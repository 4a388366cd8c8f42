// Device files end to end: the device link over a real termios port on a
// pseudo-terminal, against the simulated device's file store.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicelink/NRAXml.h"
#include "devicesim/SimFiles.h"
#include "support/SimLinkFixture.h"

namespace {

// A device status line instead of the answer to the next count commands
// that start with prefix.
fdsim::SimFault StatusFault(const std::string& prefix, int count, const std::string& status) {
    // The fault takes effect once passed to AddFault; prefix is matched against the start of a
    // command, so "LIST " catches listings and no other command, and count sets how many of them
    // get status as their answer.
    fdsim::SimFault f;
    f.prefix = prefix;
    f.count = count;
    f.status = status;
    return f;
}

// A fault of the next PUT whose key starts with keyPrefix.
fdsim::FilePutFault PutFault(const std::string& keyPrefix = "") {
    fdsim::FilePutFault f;
    f.keyPrefix = keyPrefix;
    // count is fixed at 1, so each fault spoils exactly one PUT and a test arms a fresh one before
    // each failing call; the default empty keyPrefix lets it hit whatever key comes next.
    f.count = 1;
    return f;
}

// Runs each test against a simulated ETR device; files refers into sim, which the base class
// builds before this member is bound, so the module is reachable from the first line of every
// test.
class FilesE2E : public SimLinkTest {
protected:
    FilesE2E() : SimLinkTest("ETR"), files(sim->Module<fdsim::SimFiles>()) {}

    fdsim::SimFiles& files;
};

TEST_F(FilesE2E, ListFilesWithAndWithoutTheFirstWordFlag) {
    // Entries end at CRLF with no empty entry after the last one. With the first-word flag "/12
    // 345" gives "12" and "x y" gives "x", while " 7 8", which starts with a space, and the empty
    // line come through as they are.
    files.SetListing("/sd0/db0/1", "/12 345\r\n 7 8\r\n/abc\r\n\r\nx y\r\n");
    // The stale entry is gone after the call, so the list is replaced rather than appended to.
    std::vector<std::string> list = {"stale"};
    ASSERT_TRUE(link->ListFiles("/sd0/db0/1", list, true)) << link->LastError;
    EXPECT_EQ(list, (std::vector<std::string>{"12", " 7 8", "abc", "", "x"}));
    ASSERT_TRUE(link->ListFiles("/sd0/db0/1", list, false)) << link->LastError;
    EXPECT_EQ(list, (std::vector<std::string>{"/12 345", " 7 8", "/abc", "", "x y"}));

    // A lone CR, a lone LF and a CRLF each end one line, and the final terminator adds no empty
    // entry.
    files.SetListing("mixed", "a\rb\nc\r\n");
    ASSERT_TRUE(link->ListFiles("mixed", list, false));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));

    // The store's own listing of a file from a number on.
    files.SetValue("/sd0/db2", "3", "client,3,,A\r\n");
    files.SetValue("/sd0/db2", "12", "client,12,,B\r\n");
    files.SetValue("/sd0/db2", "40", "client,40,,C\r\n");
    // Listing from 10 returns 12 and 40 but not 3, although "3" sorts after "10" as text, so the
    // store compares keys as numbers.
    ASSERT_TRUE(link->ListFiles("/sd0/db2/10", list, true)) << link->LastError;
    EXPECT_EQ(list, (std::vector<std::string>{"12", "40"}));
    // A start past every key is still a success with an empty list, and the path goes out in the
    // command unchanged.
    ASSERT_TRUE(link->ListFiles("/sd0/db2/100", list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(files.ReceivedText().back(), "LIST /sd0/db2/100");
}

TEST_F(FilesE2E, ListFailureLeavesTheListEmpty) {
    // The armed fault answers this LIST with a status line, which the link reports as a device
    // error quoting both the command and the status.
    sim->AddFault(StatusFault("LIST ", 1, "ERROR 5: No such folder"));
    std::vector<std::string> list = {"stale"};
    // Failure also clears the stale entry, so a caller never sees an old list.
    EXPECT_FALSE(link->ListFiles("/nope", list, true));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(link->LastError, "Device respond error! [MD][LIST /nope]:\r\n\"ERROR 5: No such folder\"");
}

TEST_F(FilesE2E, GetValueAndBankFallback) {
    files.SetValue("/fd0/4/pay", "2", "pay,2,\xC5\xE2\xF0\xEE\r\nrate,1.956\r\n");  // "Евро" in Windows-1251
    std::string value;
    // The stored bytes are in the device code page; the value handed back is UTF-8, with its CRLF
    // line ends kept.
    ASSERT_TRUE(link->GetFileValue("/fd0/4/pay", "2", value)) << link->LastError;
    EXPECT_EQ(value, "pay,2,Евро\r\nrate,1.956\r\n");

    // Key 3 was never set, so the store answers with its own not-found status and the call fails.
    EXPECT_FALSE(link->GetFileValue("/fd0/4/pay", "3", value));
    EXPECT_EQ(link->LastError, "Device respond error! [MD][GET /fd0/4/pay 3]:\r\n\"ERROR 2: No such file or key\"");

    // Bank 1 missing: bank 2 answers, and its success is what is reported.
    files.SetValue("/fd0/2/audit", "2vname", "Bank two");
    // GetFileValue2 puts the bank number in front of the key: "1vname" is missing, so "2vname" is
    // asked and answers; LastError then holds the timing text of a success, not bank 1's failure.
    ASSERT_TRUE(link->GetFileValue2("/fd0/2/audit", "vname", value)) << link->LastError;
    EXPECT_EQ(value, "Bank two");
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u);
    // Bank 1 present: bank 2 is not asked.
    files.SetValue("/fd0/2/audit", "1vname", "Bank one");
    // Clearing the record leaves only this call's requests, showing a single GET when bank 1
    // answers.
    files.ClearReceived();
    ASSERT_TRUE(link->GetFileValue2("/fd0/2/audit", "vname", value));
    EXPECT_EQ(value, "Bank one");
    EXPECT_EQ(files.ReceivedText(), (std::vector<std::string>{"GET /fd0/2/audit 1vname"}));
    // Neither: the failure of the last attempt.
    EXPECT_FALSE(link->GetFileValue2("/fd0/2/audit", "none", value));
    // The quoted command carries the key 2none, so bank 1's failure is replaced by bank 2's.
    EXPECT_EQ(link->LastError, "Device respond error! [MD][GET /fd0/2/audit 2none]:\r\n\"ERROR 2: No such file or key\"");
}

TEST_F(FilesE2E, PutStoresTheBytesTheDeviceKeeps) {
    // The record mixes Cyrillic, a literal ^x2c; sequence, CRLF and an embedded NUL; the store
    // gets the Cyrillic as one byte per letter, ^x2c; as it is and the NUL as a space, so no zero
    // byte reaches the device.
    const std::string record = std::string("plu,17,Хляб^x2c; бял\r\nbar,111,222\r\n") + '\0' + "end";
    ASSERT_TRUE(link->PutFileValue("/sd0/db0", "17", record)) << link->LastError;
    // A successful PUT leaves a timing text starting with "Time: " in LastError rather than an
    // empty string.
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u);
    EXPECT_EQ(files.Value("/sd0/db0", "17"),
              std::string("plu,17,\xD5\xEB\xFF\xE1^x2c; \xE1\xFF\xEB\r\nbar,111,222\r\n end"));

    // A long value in one exchange.
    const std::string big(20000, 'Z');
    // 20000 bytes go out in one PUT and are stored unaltered.
    ASSERT_TRUE(link->PutFileValue("big", "1", big)) << link->LastError;
    EXPECT_EQ(files.Value("big", "1"), big);
}

TEST_F(FilesE2E, WrittenRecordReadsBackThroughTheDevice) {
    TFD_PLU plu;
    plu.Number = 17;
    plu.Name = "Хляб, бял";
    plu.Price = 1.2;
    plu.TaxGroup = 2;
    plu.Department = 3;
    plu.Group = 1;
    plu.Flags = 0x0021;
    plu.PayType = 1;
    plu.Barcodes = "111,222";
    plu.DepExtra = "a,b";
    // FormatPlu renders the record as device text; that same text must come back byte for byte
    // from the store.
    const std::string text = TFDComm::FormatPlu(plu);
    // The path of an article names its bar codes; the device files it under
    // the article file.
    ASSERT_TRUE(link->PutFileValue("/sd0/db0" + plu.Barcodes + "/", "17", text)) << link->LastError;
    // The path goes out as built, commas included, yet the value is read back under /sd0/db0.
    EXPECT_EQ(files.Received().back().path, "/sd0/db0111,222/");

    std::string value;
    ASSERT_TRUE(link->GetFileValue("/sd0/db0", "17", value)) << link->LastError;
    EXPECT_EQ(value, text);
    TFD_PLU back;
    // ParsePlu rebuilds the fields from the stored text: the comma in Name and the commas in
    // Barcodes and DepExtra survive the comma-separated form, and the price compares equal to 1.2.
    ASSERT_TRUE(link->ParsePlu(17, value, back)) << link->LastError;
    EXPECT_EQ(back.Name, plu.Name);
    EXPECT_EQ(back.Barcodes, plu.Barcodes);
    EXPECT_EQ(back.DepExtra, plu.DepExtra);
    EXPECT_DOUBLE_EQ(back.Price, 1.2);
    EXPECT_EQ(back.Flags, 0x0021);
}

TEST_F(FilesE2E, PutRefusalsAndBadAnswers) {
    // The command itself refused: no value follows.
    fdsim::FilePutFault refuse = PutFault();
    refuse.refuse = "ERROR 7: Read only";
    // The refusal answers the command line itself, so the link stops before the length line; the
    // empty lengthLine shows none was sent.
    files.AddPutFault(refuse);
    EXPECT_FALSE(link->PutFileValue("par", "1paymap", "0"));
    EXPECT_EQ(link->LastError, "Device respond error! [MD][PUT par 1paymap]:\r\n\"ERROR 7: Read only\"");
    EXPECT_EQ(files.Received().back().lengthLine, "");

    // The answer line in lower case.
    fdsim::FilePutFault lower = PutFault();
    lower.answer = "ok";
    // The answer check is case-sensitive: "ok" fails and is quoted raw as a device-level error,
    // not a communication one.
    files.AddPutFault(lower);
    EXPECT_FALSE(link->PutFileValue("par", "1paymap", "0"));
    EXPECT_EQ(link->LastError, "Device respond with error! [MD][PUT]\r\nok");

    fdsim::FilePutFault broken = PutFault();
    broken.breakLf = true;
    // A broken line feed fails the framing check, so the error is reported as a communication
    // error naming the bad packet.
    files.AddPutFault(broken);
    EXPECT_FALSE(link->PutFileValue("par", "1paymap", "0"));
    EXPECT_EQ(link->LastError, "Communication error! [MD][PUT]\r\nError in packet SOP9 [0A/41]");

    // Bytes before the opening CR are skipped.
    fdsim::FilePutFault lead = PutFault();
    lead.lead = "\x01zz";
    lead.leadDelayMs = 200;
    files.AddPutFault(lead);
    // The stray bytes come 200 ms ahead of the answer, yet the call still succeeds.
    EXPECT_TRUE(link->PutFileValue("par", "1paymap", "0")) << link->LastError;

    // After all that the link and the device still agree.
    ASSERT_TRUE(link->PutFileValue("par", "1paymap", "10")) << link->LastError;
    EXPECT_EQ(files.Value("par", "1paymap"), "10");
}

TEST_F(FilesE2E, WriteReachesBankTwoOnlyAfterBankOne) {
    // "1" matches only bank-1 keys, so the bank-1 write fails; the link stops there and never
    // writes bank 2.
    fdsim::FilePutFault bank1 = PutFault("1");
    bank1.answer = "ERROR 9: Flash";
    files.AddPutFault(bank1);
    EXPECT_FALSE(link->PutFileValue2("/fd0/2/audit", "vname", "Каса"));
    EXPECT_EQ(link->LastError, "Device respond with error! [MD][PUT]\r\nERROR 9: Flash");
    EXPECT_EQ(files.ReceivedText(), (std::vector<std::string>{"PUT /fd0/2/audit 1vname=\xCA\xE0\xF1\xE0"}));
    EXPECT_FALSE(files.Value("/fd0/2/audit", "2vname").has_value());

    files.ClearReceived();
    // The fault had a count of 1 and is used up, so this call writes bank 1 and then bank 2, in
    // that order.
    ASSERT_TRUE(link->PutFileValue2("/fd0/2/audit", "vname", "Каса")) << link->LastError;
    EXPECT_EQ(files.ReceivedText(), (std::vector<std::string>{"PUT /fd0/2/audit 1vname=\xCA\xE0\xF1\xE0",
                                                              "PUT /fd0/2/audit 2vname=\xCA\xE0\xF1\xE0"}));
    EXPECT_EQ(files.Value("/fd0/2/audit", "2vname"), "\xCA\xE0\xF1\xE0");
}

TEST_F(FilesE2E, TextThatWouldInjectACommandNeverReachesTheDevice) {
    // Clearing first means anything heard afterwards came from the two calls below.
    sim->ClearRequests();
    TFD_Customer c;
    c.Number = 9;
    c.Name = "Фирма";
    c.EIK = "123\r\nPUT par 1paymap";
    // The CR and LF in EIK land in the path, where they would end the PUT line early and start a
    // second command.
    EXPECT_FALSE(link->PutFileValue("/sd0/db2" + c.EIK + "/", "9", TFDComm::FormatCustomer(c)));
    // A space in the path is refused as well, since the PUT line uses a space to part the path
    // from the key.
    EXPECT_FALSE(link->PutFileValue("/sd0/db0111 222/", "5", "x"));
    // Both refusals come before any byte is sent: neither the command channel nor the file store
    // heard anything.
    EXPECT_TRUE(sim->HeardCommands().empty());
    EXPECT_TRUE(files.Received().empty());
}

TEST_F(FilesE2E, PayMapOldForm) {
    // This version selects the old form: entry i is read from key PType(i+1), from bank 2 only
    // when bank 1 lacks it.
    sim->SetVersion("18.1901.9.9");
    // SetValue2 fills both banks, so each of PType2 to PType11 holds ten times its number before
    // single keys are changed below.
    for (int n = 2; n <= 11; ++n) files.SetValue2("par", "PType" + std::to_string(n), std::to_string(n * 10));
    files.EraseValue("par", "1PType5");  // bank 1 lacks one: bank 2 serves it
    files.SetValue("par", "2PType6", "nonsense");
    files.EraseValue("par", "1PType6");
    files.SetValue2("par", "PType7", "300");  // low 8 bits

    std::vector<std::uint8_t> map(11, 7);
    ASSERT_TRUE(link->ReadPayMap(map)) << link->LastError;
    // Entry 0 is 255 with no request behind it; then 20, 30, 40, 50 from bank 2, 0 for the
    // unparsable "nonsense", 44 for 300 (300 - 256), then 80 to 110.
    EXPECT_EQ(map, (std::vector<std::uint8_t>{255, 20, 30, 40, 50, 0, 44, 80, 90, 100, 110}));
    std::vector<std::string> gets;
    for (const fdsim::FileRequest& r : files.Received()) gets.push_back(r.key);
    EXPECT_EQ(gets.front(), "1PType2");
    EXPECT_EQ(gets.back(), "1PType11");
    // Bank 2 is asked for PType5 exactly once, and only after bank 1 failed on it.
    EXPECT_EQ(std::count(gets.begin(), gets.end(), "2PType5"), 1);

    // A failing entry ends the read; later entries stay 0.
    files.EraseValue("par", "1PType4");
    files.EraseValue("par", "2PType4");
    // PType4 is missing in both banks: entries before it keep their values, and it and every later
    // entry are 0 though they held 40 and more from the last read.
    ASSERT_FALSE(link->ReadPayMap(map));
    EXPECT_EQ(map, (std::vector<std::uint8_t>{255, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(link->LastError, "Device respond error! [MD][GET par 2PType4]:\r\n\"ERROR 2: No such file or key\"");

    files.ClearReceived();
    const std::vector<std::uint8_t> out = {9, 1, 2, 3};
    // Entry 0 is not written in the old form; entries 1 to 3 go to PType2 to PType4, each to bank
    // 1 and then bank 2 before the next entry.
    ASSERT_TRUE(link->WritePayMap(out)) << link->LastError;
    EXPECT_EQ(files.ReceivedText(),
              (std::vector<std::string>{"PUT par 1PType2=1", "PUT par 2PType2=1", "PUT par 1PType3=2",
                                        "PUT par 2PType3=2", "PUT par 1PType4=3", "PUT par 2PType4=3"}));

    // A map without entries writes no key in this form.
    files.ClearReceived();
    ASSERT_TRUE(link->WritePayMap({})) << link->LastError;
    EXPECT_TRUE(files.ReceivedText().empty());
}

TEST_F(FilesE2E, PayMapNewForm) {
    // Both spellings of the version select the new form, one paymap key holding one character per
    // entry.
    for (const char* version : {"18.1902.0.0", "18.1902"}) {
        sim->SetVersion(version);
        files.Clear();
        // The string is read from its right end: "3210" gives entry 0 from "0", entry 1 from "1"
        // and so on; entries past its length are 0.
        files.SetValue2("par", "paymap", "3210");
        std::vector<std::uint8_t> six(6, 9);
        ASSERT_TRUE(link->ReadPayMap(six)) << link->LastError;
        EXPECT_EQ(six, (std::vector<std::uint8_t>{0, 1, 2, 3, 0, 0})) << version;

        // An empty paymap reads as the identity map, each entry equal to its index.
        files.SetValue2("par", "paymap", "");
        std::vector<std::uint8_t> eleven(11, 9);
        ASSERT_TRUE(link->ReadPayMap(eleven)) << link->LastError;
        EXPECT_EQ(eleven, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << version;

        // Only bank 1 is set here; read right to left, "0" gives 0, "F" gives 15 and "x" gives 0.
        files.SetValue("par", "1paymap", "xF0");  // a character that is no digit reads as 0
        std::vector<std::uint8_t> three(3, 9);
        ASSERT_TRUE(link->ReadPayMap(three));
        EXPECT_EQ(three, (std::vector<std::uint8_t>{0, 15, 0}));
        // A letter outside ASCII is one byte on the device: one entry, read as 0.
        files.SetValue2("par", "paymap", "3\xC6" "210");  // "3Ж210" in Windows-1251
        ASSERT_TRUE(link->ReadPayMap(six)) << link->LastError;
        EXPECT_EQ(six, (std::vector<std::uint8_t>{0, 1, 2, 0, 3, 0})) << version;

        files.ClearReceived();
        // Entry 0 is written as "0" whatever it holds, 200 here; entries 1 to 3 go leftward,
        // giving "3210", and the same string goes to bank 1 and then bank 2.
        ASSERT_TRUE(link->WritePayMap({200, 1, 2, 3})) << link->LastError;
        EXPECT_EQ(files.Value("par", "1paymap"), "3210");
        EXPECT_EQ(files.Value("par", "2paymap"), "3210");
        EXPECT_EQ(files.ReceivedText(), (std::vector<std::string>{"PUT par 1paymap=3210", "PUT par 2paymap=3210"}));
        ASSERT_TRUE(link->WritePayMap({0, 26, 10}));
        EXPECT_EQ(files.Value("par", "1paymap"), "A10");
        // A map without entries: entry 0 alone, always "0".
        files.ClearReceived();
        ASSERT_TRUE(link->WritePayMap({})) << link->LastError;
        EXPECT_EQ(files.ReceivedText(), (std::vector<std::string>{"PUT par 1paymap=0", "PUT par 2paymap=0"}));
    }
}

TEST_F(FilesE2E, PayMapVersionFailure) {
    // Two VER refusals are armed, one for the read and one for the write below.
    sim->AddFault(StatusFault("VER", 2, "ERROR 1: Unknown command"));
    std::vector<std::uint8_t> map(4, 9);
    // Without the version the form is unknown: the read fails and all four entries come back 0.
    EXPECT_FALSE(link->ReadPayMap(map));
    EXPECT_EQ(map, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(link->LastError, "Device respond error! [MD][VER]:\r\n\"ERROR 1: Unknown command\"");
    // The write fails too, and no file command is sent.
    EXPECT_FALSE(link->WritePayMap(map));
    EXPECT_TRUE(files.Received().empty());
}

TEST_F(FilesE2E, HeaderLinesDocumentThroughTheDevice) {
    TNRA_Lines lines;
    // The first line holds quotes, angle brackets and an ampersand, which the XML must escape and
    // the reader unescape.
    lines[0] = "ФИРМА \"ЕТ\" <ООД> & син";
    lines[9] = "БЛАГОДАРИМ ВИ!";
    std::string xml;
    TNRA_Xml::BuildAdvLinesXml(lines, xml);
    ASSERT_TRUE(link->PutFileValue("n_2snd", "ROWS", xml)) << link->LastError;
    const std::optional<std::string> stored = files.Value("n_2snd", "ROWS");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROWS><ROW0>\xD4\xC8\xD0\xCC\xC0", 0),
              0u);

    // The stored bytes are copied to n_snd and fetched through the link, so the code page is
    // crossed both ways.
    files.SetValue("n_snd", "ROWS", *stored);
    std::string back;
    ASSERT_TRUE(link->GetFileValue("n_snd", "ROWS", back)) << link->LastError;
    TNRA_Lines read;
    TNRA_Xml::LoadAdvLines(back, read);
    // The lines read back equal the original, the unset lines included.
    EXPECT_EQ(read, lines);
}

}  // namespace
