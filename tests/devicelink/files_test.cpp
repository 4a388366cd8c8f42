// The device-file value write against an in-memory port on a fake clock:
// what goes on the wire, every timing and answer case of the value exchange,
// the refused names and the two banks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"

namespace {

// Bytes that arrive delayMs after the previous piece of the answer.
struct Piece {
    std::string bytes;
    std::int64_t delayMs = 0;
};

class FilesLink : public ::testing::Test {
protected:
    FilesLink() {
        auto p = std::make_unique<ScriptedPort>(clock);
        port = p.get();
        link = std::make_unique<TFDComm>("/dev/sim0", 0, std::move(p), &clock);
        port->OnWrite = [this](const std::string& w) {
            writes.push_back(w);
            if (respond) respond(writes.size() - 1, w);
        };
        EXPECT_TRUE(link->OpenPort("/dev/sim0", 3));
    }

    // Each PUT command is answered "OK"; the value write of each PUT is
    // answered with the pieces (timed from the moment the value was written).
    void PutAnswers(std::vector<Piece> pieces) {
        respond = [this, pieces](std::size_t, const std::string& w) {
            if (w.rfind("\r\nPUT ", 0) == 0) {
                port->Feed("\r\nOK\r\n");
                headSeen = false;
            } else if (!headSeen) {
                headSeen = true;  // the head; the value comes next
                if (pendingEmpty) Answer(pieces);
            } else {
                valueAt = clock.NowMs();
                Answer(pieces);
            }
        };
    }
    void Answer(const std::vector<Piece>& pieces) {
        for (const Piece& p : pieces) port->Feed(p.bytes, p.delayMs);
    }

    FakeClock clock;
    ScriptedPort* port = nullptr;
    std::unique_ptr<TFDComm> link;
    std::function<void(std::size_t, const std::string&)> respond;
    std::vector<std::string> writes;
    bool headSeen = false;
    bool pendingEmpty = false;
    std::int64_t valueAt = 0;
};

TEST_F(FilesLink, PutWritesCommandHeadAndValueThenTakesTheAnswer) {
    PutAnswers({{"\r\nOK\r\n", 30}});
    ASSERT_TRUE(link->PutFileValue("par", "1paymap", "hello")) << link->LastError;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "\r\nPUT par 1paymap\r\n");
    EXPECT_EQ(writes[1], "\r\n5\r\n");
    EXPECT_EQ(writes[2], "hello");
    EXPECT_EQ(port->PurgeCount(), 2);  // before the command and before the head, not before the value
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u) << link->LastError;
}

TEST_F(FilesLink, PutSendsTheValueAsWindows1251WithNulAsBlank) {
    PutAnswers({{"\r\nOK\r\n"}});
    const std::string value = std::string("Ж") + '\0' + "б\r\nx";
    ASSERT_TRUE(link->PutFileValue("/fd0/4/dep", "7", value)) << link->LastError;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], "\r\n6\r\n");  // characters, not UTF-8 bytes
    EXPECT_EQ(writes[2], "\xC6 \xE1\r\nx");
}

TEST_F(FilesLink, PutOfAnEmptyValueSendsTheHeadAlone) {
    pendingEmpty = true;
    PutAnswers({{"\r\nOK\r\n"}});
    ASSERT_TRUE(link->PutFileValue("/fd0/4/dep", "7", "")) << link->LastError;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "\r\n0\r\n");
}

struct AnswerCase {
    const char* name;
    std::vector<Piece> pieces;
    bool ok;
    std::string error;  // LastError after a failure
};

TEST_F(FilesLink, PutAnswerTimingsAndTexts) {
    const std::string comm = "Communication error! [MD][PUT]\r\n";
    const std::string dev = "Device respond with error! [MD][PUT]\r\n";
    const std::vector<AnswerCase> cases = {
        {"Ok", {{"\r\nOK\r\n", 10}}, true, ""},
        {"OkWithMoreText", {{"\r\nOK stored\r\n"}}, true, ""},
        {"ControlBytesDropped", {{"\r\n\x01OK\x02\r\n"}}, true, ""},
        {"LeadInSkipped", {{"xyz\r\nOK\r\n", 500}}, true, ""},
        {"LowerCaseOk", {{"\r\nok\r\n"}}, false, dev + "ok"},
        {"DeviceError", {{"\r\nERROR 4: Flash full\r\n"}}, false, dev + "ERROR 4: Flash full"},
        {"Silence", {}, false, comm + "GPRS Modem does not respond. Timeout!"},
        {"FirstByteAfter2s", {{"\r\nOK\r\n", 2500}}, false, comm + "GPRS Modem does not respond. Timeout!"},
        // An opening CR 3 s after the value is still accepted, but the answer
        // line must be complete within 2 s of the value.
        {"LateOpeningCr", {{"x", 1500}, {"\r\n", 1500}, {"OK\r\n"}}, false, comm + "Fail read data packet. Timeout!"},
        {"OpeningCrAt4s", {{"x", 1500}, {"y", 1500}, {"\r\nOK\r\n", 1000}}, false, comm + "Fail read SOP9."},
        {"LineEndsLate", {{"\r\nOK", 100}, {"\r\n", 2000}}, false, comm + "Fail read data packet. Timeout!"},
        {"LineStops", {{"\r\nO"}}, false, comm + "Fail read byte from packet. Timeout!"},
        {"NoLfAfterOpeningCr", {{"\r"}}, false, comm + "Fail read SOP9"},
        {"WrongByteAfterOpeningCr", {{"\rA"}}, false, comm + "Error in packet SOP9 [0A/41]"},
        {"NoLfAfterLine", {{"\r\nOK\r"}}, false, comm + "Fail read EOP1"},
        {"WrongByteAfterLine", {{"\r\nOK\r\xC0"}}, false, comm + "Error in packet EOP1 [0A/C0]"},
    };
    for (const AnswerCase& c : cases) {
        writes.clear();
        PutAnswers(c.pieces);
        link->LastError.clear();
        const bool ok = link->PutFileValue("par", "1x", "v");
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u) << c.name << ": " << link->LastError;
        } else {
            EXPECT_EQ(link->LastError, c.error) << c.name;
        }
        clock.Advance(10000);  // whatever is still on its way arrives before the next case
        std::uint8_t b = 0;
        while (port->Read(&b, 1) > 0) {
        }
    }
}

TEST_F(FilesLink, SilentDeviceCostsTheByteWaitNotMore) {
    PutAnswers({});
    ASSERT_FALSE(link->PutFileValue("par", "1x", "v"));
    const std::int64_t waited = clock.NowMs() - valueAt;
    EXPECT_GE(waited, 2000);
    EXPECT_LT(waited, 2300);
}

TEST_F(FilesLink, RefusedPutCommandSendsNoValue) {
    respond = [this](std::size_t, const std::string&) { port->Feed("\r\nERROR 3: No such file\r\n"); };
    ASSERT_FALSE(link->PutFileValue("par", "1x", "v"));
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(link->LastError, "Device respond error! [MD][PUT par 1x]:\r\n\"ERROR 3: No such file\"");
}

TEST_F(FilesLink, ShortWriteOfHeadOrValue) {
    for (int failing : {1, 2}) {
        writes.clear();
        port->ShortWrite = -1;
        respond = [this, failing](std::size_t i, const std::string&) {
            if (i == 0) port->Feed("\r\nOK\r\n");
            if (static_cast<int>(i) == failing - 1) port->ShortWrite = 2;
        };
        ASSERT_FALSE(link->PutFileValue("par", "1x", "value"));
        // The head of a 5-character value is 5 bytes too.
        EXPECT_EQ(link->LastError, "Internal system error! [MD]:\r\nError writing to COM! 2/5") << failing;
        EXPECT_EQ(writes.size(), static_cast<std::size_t>(failing + 1));
    }
}

TEST_F(FilesLink, NamesThatWouldSplitTheCommandAreRefusedBeforeAnythingIsSent) {
    const std::string refused =
        "Invalid device file name! [MD][PUT]\r\n"
        "A file path or key must not be empty or hold blanks or control characters.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/sd0/db0111 222/", "5"},
        {"/sd0/db0111\r\nPUT par 1paymap/", "5"},
        {"/sd0/db0111\n/", "5"},
        {"/sd0/db2123\t/", "9"},
        {std::string("/sd0/db2\0/", 10), "9"},
        {"/sd0/db2\x7F/", "9"},
        {"/sd0/db2", "9 x"},
        {"/sd0/db2", "9\r\nLOGIN 1"},
        {"", "9"},
        {"/sd0/db2", ""},
    };
    PutAnswers({{"\r\nOK\r\n"}});
    for (const auto& [path, key] : cases) {
        link->LastError.clear();
        EXPECT_FALSE(link->PutFileValue(path, key, "v"));
        EXPECT_EQ(link->LastError, refused);
        if (!key.empty()) {
            EXPECT_FALSE(link->PutFileValue2(path, key, "v"));  // "1" + "" is a key
        }
    }
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(port->Written(), "");
}

TEST_F(FilesLink, BankTwoIsWrittenOnlyAfterBankOne) {
    PutAnswers({{"\r\nOK\r\n"}});
    ASSERT_TRUE(link->PutFileValue2("par", "paymap", "3210")) << link->LastError;
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[0], "\r\nPUT par 1paymap\r\n");
    EXPECT_EQ(writes[3], "\r\nPUT par 2paymap\r\n");
    EXPECT_EQ(writes[5], "3210");

    writes.clear();
    PutAnswers({{"\r\nERROR 9\r\n"}});
    ASSERT_FALSE(link->PutFileValue2("par", "paymap", "3210"));
    EXPECT_EQ(writes.size(), 3u);  // bank 1 only
    EXPECT_EQ(link->LastError, "Device respond with error! [MD][PUT]\r\nERROR 9");
}

TEST_F(FilesLink, PortNotOpen) {
    link->ClosePort();
    EXPECT_FALSE(link->PutFileValue("par", "1x", "v"));
    EXPECT_EQ(link->LastError, "Internal system error! [MD]:\r\n\"COM port is not active.\"");
    std::string v = "x";
    EXPECT_FALSE(link->GetFileValue("par", "1x", v));
    EXPECT_EQ(v, "");
    std::vector<std::string> list = {"stale"};
    EXPECT_FALSE(link->ListFiles("/sd0/db0/1", list, true));
    EXPECT_TRUE(list.empty());
    std::vector<std::uint8_t> map(4, 9);
    EXPECT_FALSE(link->ReadPayMap(map));
    EXPECT_EQ(map, std::vector<std::uint8_t>(4, 0));
}

// A read of an empty map would set its entry 0: refused before anything is
// sent. A write never reads entry 0 and goes to the device (see the e2e test).
TEST_F(FilesLink, EmptyPayMapReadIsRefused) {
    std::vector<std::uint8_t> map;
    EXPECT_FALSE(link->ReadPayMap(map));
    EXPECT_EQ(link->LastError, "Empty payment-type map.");
    EXPECT_TRUE(writes.empty());
}

}  // namespace
