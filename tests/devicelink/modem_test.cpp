// The modem text protocol against an in-memory port on a fake clock: the
// framing, every status class, every timeout text, the speed search, the
// wait for readiness, the login and the XML answers.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "platform/Cp1251.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"

namespace {

const std::string CRLF = "\r\n";

// The first part of an answer: lead-in CR, LF, status line, CR LF.
std::string Status(const std::string& line) { return CRLF + line + CRLF; }
// A whole answer with a data part.
std::string WithData(const std::string& data) {
    // The announced length is the byte count of data as given. For example, WithData of AB gives
    // CR LF OK CR LF, then CR LF 2 CR LF, then AB.
    return Status("OK") + CRLF + std::to_string(data.size()) + CRLF + data;
}

std::string Communication(const std::string& cmd, const std::string& msg) {
    // Expected LastError of an fdrNoAnswer result: the command in brackets, then the quoted
    // reason.
    return "Communication error! [MD][" + cmd + "]:\r\n\"" + msg + "\"";
}

class ModemLink : public ::testing::Test {
protected:
    // The port is created closed and each test opens it itself, so InternalFailures can send on a
    // closed port. Every write is logged with the baud rate in force at that moment and then
    // passed to respond. While respond is empty the device stays silent.
    ModemLink() {
        auto p = std::make_unique<ScriptedPort>(clock);
        port = p.get();
        link = std::make_unique<TFDComm>("/dev/sim0", 0, std::move(p), &clock);
        port->OnWrite = [this](const std::string& w) {
            requests.push_back(w);
            bauds.push_back(port->BaudRate());
            if (respond) respond(w);
        };
    }
    void Open() { ASSERT_TRUE(link->OpenPort("/dev/sim0", 1)); }
    // Every request answered with the same bytes, delayMs after the write.
    void AnswerAlways(const std::string& bytes, std::int64_t delayMs = 0, std::int64_t perByteMs = 0) {
        // Captures by value, so the same bytes are fed after every write until respond is
        // replaced.
        respond = [=, this](const std::string&) { port->Feed(bytes, delayMs, perByteMs); };
    }
    TFDResult Send(const std::string& cmd) {
        // start is taken before the call, so Elapsed covers the whole exchange, the write
        // included.
        start = clock.NowMs();
        return link->SendModemCommand(cmd, answer);
    }
    std::int64_t Elapsed() { return clock.NowMs() - start; }

    FakeClock clock;
    ScriptedPort* port = nullptr;
    std::unique_ptr<TFDComm> link;
    std::function<void(const std::string&)> respond;
    std::vector<std::string> requests;
    std::vector<int> bauds;
    std::string answer;
    std::int64_t start = 0;
};

TEST_F(ModemLink, PingOfAReadyDevice) {
    Open();
    AnswerAlways(Status("OK"));
    // The empty command is a ping: CR LF twice. The fake clock has not moved, so the time reads 0
    // msec.
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(port->Written(), "\r\n\r\n");
    EXPECT_EQ(answer, "OK");
    EXPECT_EQ(link->LastError, "Time: 0msec.");
    EXPECT_EQ(link->DeviceErrorCode, 0);
    EXPECT_EQ(link->PingModem(), fdrOk);
}

TEST_F(ModemLink, TimeIsMeasuredFromTheEndOfTheWrite) {
    Open();
    // The reply is fed 47 ms after the write, and that is the time reported.
    AnswerAlways(Status("OK"), 47);
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(link->LastError, "Time: 47msec.");
}

// The status line is matched by prefix without regard to case: first OK and BUSY, then the
// password demand, then any line starting with ERROR. For an ERROR line, the first run of digits
// becomes DeviceErrorCode (7 in "code 7 and 8"), and a number that overflows 32 bits gives 0.
// Every other line, the empty one included, is a device error with code 0.
TEST_F(ModemLink, StatusClasses) {
    struct Case {
        std::string cmd;
        std::string line;
        TFDResult code;
        std::string lastError;
        int deviceError;
    };
    const Case cases[] = {
        {"", "ok", fdrOk, "Time: 0msec.", 0},
        {"", "Ok then", fdrOk, "Time: 0msec.", 0},
        {"", "BUSY", fdrBusy, "Device is bussy! [MD][]:\r\n\"Try again later!\"", 0},
        {"", "busy", fdrBusy, "Device is bussy! [MD][]:\r\n\"Try again later!\"", 0},
        {"INFO SN", "Enter password!", fdrPassword,
         "Device respond with error! [MD][INFO SN]:\r\n\"Device require password!\"", 0},
        {"", "ENTER PASSWORD!", fdrPassword, "Device respond with error! [MD][]:\r\n\"Device require password!\"",
         0},
        {"INFO SN", "ERROR 12: full", fdrDeviceError, "Device respond error! [MD][INFO SN]:\r\n\"ERROR 12: full\"",
         12},
        {"GET par 1", "error: code 7 and 8", fdrDeviceError,
         "Device respond error! [MD][GET par 1]:\r\n\"error: code 7 and 8\"", 7},
        {"", "ERROR", fdrDeviceError, "Device respond error! [MD][]:\r\n\"ERROR\"", 0},
        // A number beyond 32 bits is no error number at all.
        {"", "ERROR 99999999999", fdrDeviceError, "Device respond error! [MD][]:\r\n\"ERROR 99999999999\"", 0},
        {"", "ERROR 2147483647", fdrDeviceError, "Device respond error! [MD][]:\r\n\"ERROR 2147483647\"",
         2147483647},
        {"", "Unknown 5", fdrDeviceError, "Device respond error! [MD][]:\r\n\"Unknown 5\"", 0},
        {"", "", fdrDeviceError, "Device respond error! [MD][]:\r\n\"\"", 0},
        // The status line is judged and shown as UTF-8.
        {"", "\xC3\xF0\xE5\xF8\xEA\xE0", fdrDeviceError, "Device respond error! [MD][]:\r\n\"Грешка\"", 0},
    };
    Open();
    for (const Case& c : cases) {
        AnswerAlways(Status(c.line));
        // Preset to -1, so each case proves that the code is written, 0 included.
        link->DeviceErrorCode = -1;
        EXPECT_EQ(Send(c.cmd), c.code) << c.line;
        EXPECT_EQ(link->LastError, c.lastError) << c.line;
        EXPECT_EQ(link->DeviceErrorCode, c.deviceError) << c.line;
        if (c.code != fdrOk || c.cmd.empty()) {
            // Answer keeps the status line (status-only commands and failures).
            EXPECT_EQ(answer, platform::Cp1251ToUtf8(c.line)) << c.line;
        }
    }
}

TEST_F(ModemLink, ControlBytesInTheStatusLineAreDropped) {
    Open();
    // Bytes below 0x20 are removed from the status line; 0x7F is kept.
    AnswerAlways("\r\nO\x01K\x7F\r\n");
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(answer, "OK\x7F");
}

// The length line sets how many bytes are read, and a NUL counts toward it but is dropped from the
// answer. A length that is not plain digits, or that overflows, leaves the answer empty yet still
// returns fdrOk. Control bytes in the length line are stripped before it is parsed.
TEST_F(ModemLink, DataPart) {
    struct Case {
        const char* name;
        std::string cmd;
        std::string reply;
        std::string answer;
    };
    const Case cases[] = {
        {"plain", "INFO SN", WithData("DT123456"), "DT123456"},
        {"NUL bytes dropped but counted", "INFO SN", WithData(std::string("AB\0CD", 5)), "ABCD"},
        {"length 0", "INFO IMSI", Status("OK") + CRLF + "0" + CRLF, ""},
        {"length not a number", "INFO IMSI", Status("OK") + CRLF + "abc" + CRLF + "xyz", ""},
        {"negative length", "INFO IMSI", Status("OK") + CRLF + "-5" + CRLF + "xyz", ""},
        {"signed length", "INFO IMSI", Status("OK") + CRLF + "+3" + CRLF + "xyz", ""},
        {"length beyond 32 bits", "INFO IMSI", Status("OK") + CRLF + "4294967299" + CRLF + "xyz", ""},
        {"length with control bytes", "INFO HW", Status("OK") + CRLF + "\x01" "3" + CRLF + "HW1", "HW1"},
        {"Cyrillic data", "INFO MOD", WithData("\xCC\xEE\xE4\xE5\xEB"), "Модел"},
        {"lower-case ok", "VER", Status("ok") + CRLF + "8" + CRLF + "1.2.3.45", "1.2.3.45"},
    };
    Open();
    for (const Case& c : cases) {
        AnswerAlways(c.reply);
        // Cleared each pass, so Written holds only this command's request.
        port->ClearWritten();
        EXPECT_EQ(Send(c.cmd), fdrOk) << c.name << ": " << link->LastError;
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(port->Written(), "\r\n" + c.cmd + "\r\n") << c.name;
        EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u) << c.name;
    }
}

TEST_F(ModemLink, CommandIsSentAsWindows1251) {
    Open();
    AnswerAlways(WithData("1"));
    // The command is converted to Windows-1251 before it is written, so the four letters of the
    // name become four bytes.
    EXPECT_EQ(Send("GET /fd0/4/oper Иван"), fdrOk);
    EXPECT_EQ(port->Written(), "\r\nGET /fd0/4/oper \xC8\xE2\xE0\xED\r\n");
}

// For these commands the status line is the whole answer. Judged by the cases, the keyword is
// matched without regard to case and must end the command or be followed by a blank. So "set x"
// qualifies and "SETX" does not, and "TEST GSM" needs more text after it.
TEST_F(ModemLink, StatusOnlyCommandsEndAfterTheStatusLine) {
    Open();
    AnswerAlways(Status("OK"));
    for (const char* cmd : {"", "PUT par 1", "put", "KLEN 2024-01-01T00:00:00 ", "klen", "FDINFO", "fdinfo x",
                            "SET TIME 01-01-24 10:00:00", "set x", "TEST GSM 1", "REPORT X"}) {
        EXPECT_EQ(Send(cmd), fdrOk) << cmd << ": " << link->LastError;
        EXPECT_EQ(answer, "OK") << cmd;
    }
    // Everything else reads a second part, which this device does not send.
    for (const char* cmd : {"SETX", "TEST GSM", "REPORTX", "LOGIN 1", "INFO TYPE", "KLE"}) {
        EXPECT_EQ(Send(cmd), fdrNoAnswer) << cmd;
        EXPECT_NE(link->LastError.find("\"Fail read SOP2-1\""), std::string::npos) << cmd << link->LastError;
    }
}

TEST_F(ModemLink, StaleBytesArePurgedBeforeTheRequest) {
    Open();
    // Leftover bytes, including a whole BUSY answer, are discarded by one purge, so the ping reads
    // the fresh OK.
    port->Feed("stale" + Status("BUSY"));
    AnswerAlways(Status("OK"));
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(port->PurgeCount(), 1);
}

TEST_F(ModemLink, LeadInBytesBeforeTheFirstCrAreSkipped) {
    Open();
    // The garbage bytes arrive first, 50 ms apart, and are skipped until the opening CR.
    AnswerAlways("garbage\x01\xFF" + Status("OK"), 100, 50);
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(answer, "OK");
}

struct TimeoutCase {
    const char* name;
    std::string cmd;
    // Bytes fed after the write: (bytes, delay) in order.
    std::vector<std::pair<std::string, int>> feed;
    std::string message;
    std::string answer;
};

// Worked limits, with times counted from the end of the write. The opening CR must arrive within
// 2000 ms, so 2500 and 2100 fail. The status line's CR has the same limit, so O at 0, K at 1500
// and CR at 2050 fail. The length line's CR fails at 2000 ms. In "data stops" the 13 bytes are the
// 6-byte status part, the 5-byte length part and AB. The answer keeps whatever part was being
// read.
TEST_F(ModemLink, FramingAndTimeoutFailures) {
    const TimeoutCase cases[] = {
        {"silent device", "", {}, "GPRS Modem does not respond. Timeout!", ""},
        {"first byte after 2500 ms", "", {{Status("OK"), 2500}}, "Fail read SOP1.", ""},
        {"lead-in CR too late", "", {{"junk", 0}, {Status("OK"), 2100}}, "Fail read SOP1.", ""},
        {"no LF after the lead-in", "", {{"\r", 0}}, "Fail read SOP1", ""},
        {"SOP1 mismatch", "", {{"\rX", 0}}, "Error in packet SOP1 [0A/58]", ""},
        {"status line stops", "", {{"\r\nO", 0}}, "Fail read byte. Timeout!", "O"},
        {"status line too late", "", {{"\r\nO", 0}, {"K", 1500}, {"\r\n", 550}},
         "Fail read data packet. Timeout!", "OK"},
        {"EOP1 missing", "", {{"\r\nOK\r", 0}}, "Fail read EOP1", "OK"},
        {"EOP1 mismatch", "", {{"\r\nOK\rA", 0}}, "Error in packet EOP1 [0A/41]", "OK"},
        {"SOP2-1 missing", "INFO SN", {{Status("OK"), 0}}, "Fail read SOP2-1", ""},
        {"SOP2-1 mismatch", "INFO SN", {{Status("OK") + "\n", 0}}, "Error in packet SOP2-1 [0D/0A]", ""},
        {"SOP2-2 mismatch", "INFO SN", {{Status("OK") + "\r\r", 0}}, "Error in packet SOP2-2 [0A/0D]", ""},
        {"length line stops", "INFO SN", {{Status("OK") + "\r\n1", 0}}, "Fail read byte [LEN]. Timeout!", "1"},
        {"length line too late", "INFO SN", {{Status("OK") + "\r\n1", 0}, {"\r\n", 2000}},
         "Fail read data packet 2. Timeout!", "1"},
        {"EOP2 mismatch", "INFO SN", {{Status("OK") + "\r\n5\r5", 0}}, "Error in packet EOP2 [0A/35]", "5"},
        {"data stops", "INFO SN", {{WithData("ABCDE").substr(0, 13), 0}}, "Fail read byte [DATA]. Timeout!", "AB"},
        // A huge announced length is not allocated: the bytes are read as they come.
        {"huge length", "INFO SN", {{Status("OK") + "\r\n2147483647\r\nxyz", 0}},
         "Fail read byte [DATA]. Timeout!", "xyz"},
    };
    Open();
    for (const TimeoutCase& c : cases) {
        respond = [&](const std::string&) {
            for (const auto& [bytes, delay] : c.feed) port->Feed(bytes, delay);
        };
        EXPECT_EQ(Send(c.cmd), fdrNoAnswer) << c.name;
        EXPECT_EQ(link->LastError, Communication(c.cmd, c.message)) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
        clock.Advance(10000);  // let anything left arrive and be purged next time
    }
}

TEST_F(ModemLink, SilentDeviceCostsAboutFiveSeconds) {
    // A silent ping costs between 5000 and 5110 ms of fake time.
    Open();
    EXPECT_EQ(Send(""), fdrNoAnswer);
    EXPECT_GE(Elapsed(), 5000);
    EXPECT_LE(Elapsed(), 5000 + 110);
}

TEST_F(ModemLink, SlowDataHasOnlyAPerByteLimit) {
    Open();
    AnswerAlways(Status("OK") + "\r\n4\r\n");
    // Four data bytes come after 1500 ms and then 1900 ms apart, 1500 + 3 × 1900 = 7200 ms in all.
    // That is far more than the 2000 ms that bounds the status line, yet no single gap goes over
    // the per-byte limit.
    respond = [this](const std::string&) {
        port->Feed(Status("OK") + "\r\n4\r\n");
        port->Feed("WXYZ", 1500, 1900);  // the data take about 7 s
    };
    EXPECT_EQ(Send("GET x y"), fdrOk) << link->LastError;
    EXPECT_EQ(answer, "WXYZ");
    EXPECT_GT(Elapsed(), 7000);
}

TEST_F(ModemLink, InternalFailures) {
    // The port is not open.
    EXPECT_EQ(Send("INFO SN"), fdrInternal);
    EXPECT_EQ(link->LastError, "Internal system error! [MD]:\r\n\"COM port is not active.\"");

    Open();
    // The ping is 4 bytes and the port accepts 3. Setting -1 afterwards restores full writes.
    port->ShortWrite = 3;
    EXPECT_EQ(Send(""), fdrInternal);
    EXPECT_EQ(link->LastError, "Internal system error! [MD]:\r\n\"Error writing to COM! 3/4\"");
    port->ShortWrite = -1;

    // A failure of the serial layer itself.
    AnswerAlways(Status("OK"));
    // A read failure yields fdrInternal, with the serial layer's message appended raw rather than
    // quoted.
    port->ReadFailure = "Input/output error on /dev/sim0 (the device is gone)";
    EXPECT_EQ(Send(""), fdrInternal);
    EXPECT_EQ(link->LastError, "Unexpected system error! [MD]:\r\nInput/output error on /dev/sim0 (the device is gone)");
}

TEST_F(ModemLink, ALineBreakCannotSmuggleAFurtherCommand) {
    Open();
    AnswerAlways(WithData("x"));
    port->ClearWritten();
    // Any CR or LF in the command rejects it before a write. The error text does not echo the
    // command, so the 12 of the LOGIN line never appears.
    for (const char* cmd : {"LOGIN 12\r\nPUT par 1", "GET a\nb", "GET a\rb"}) {
        EXPECT_EQ(Send(cmd), fdrInternal) << cmd;
        EXPECT_EQ(link->LastError.rfind("Internal system error! [MD]:\r\n", 0), 0u);
    }
    EXPECT_EQ(port->Written(), "");
    EXPECT_EQ(link->LastError.find("12"), std::string::npos);
}

// After a refusal the rest of the reply is read off, leaving nothing pending. After a framing
// failure the rest stays: A is consumed as the bad EOP1 byte, and xyz, 3 bytes, remain.
TEST_F(ModemLink, RefusalsAreDrainedTimeoutsAreNot) {
    Open();
    for (const char* line : {"Enter password!", "BUSY", "ERROR 3"}) {
        AnswerAlways(Status(line) + "\r\n12\r\nrest of it..");
        EXPECT_NE(Send("INFO SN"), fdrOk);
        EXPECT_EQ(port->Pending(), 0u) << line;
    }
    AnswerAlways("\r\nOK\rAxyz");
    EXPECT_EQ(Send(""), fdrNoAnswer);
    EXPECT_EQ(port->Pending(), 3u);
}

TEST_F(ModemLink, DrainStopsAtAGapAndAfterFourSeconds) {
    Open();
    respond = [this](const std::string&) {
        port->Feed(Status("BUSY") + "ab");
        port->Feed("late", 500);  // after a pause: not part of the refusal
    };
    EXPECT_EQ(Send(""), fdrBusy);
    // The drain stops at the 500 ms pause, so the 4 late bytes remain unread.
    EXPECT_EQ(port->Pending(), 4u);
    clock.Advance(1000);

    // A device that keeps talking is cut off 4 s after the write.
    respond = [this](const std::string&) { port->Feed(Status("BUSY") + std::string(8000, 'x'), 0, 1); };
    EXPECT_EQ(Send(""), fdrBusy);
    // 8000 bytes at 1 ms each would take 8 s. The cut at 4 s leaves more than 3000 of them unread.
    EXPECT_GE(Elapsed(), 4000);
    EXPECT_LE(Elapsed(), 4200);
    EXPECT_GT(port->Pending(), 3000u);
}

TEST_F(ModemLink, DeviceErrorCodeIsResetByTheNextCommand) {
    // Each command sets DeviceErrorCode afresh, to 0 on success.
    Open();
    AnswerAlways(Status("ERROR 12: full"));
    EXPECT_EQ(Send("INFO SN"), fdrDeviceError);
    EXPECT_EQ(link->DeviceErrorCode, 12);
    AnswerAlways(Status("OK"));
    EXPECT_EQ(Send(""), fdrOk);
    EXPECT_EQ(link->DeviceErrorCode, 0);
}

// ---- login ----

TEST_F(ModemLink, LoginRightPassword) {
    Open();
    // Only the right password gets a data answer, and Login needs that second part to succeed. The
    // failure text names LOGIN, not the password.
    respond = [this](const std::string& w) {
        if (w == "\r\nLOGIN 4711\r\n") port->Feed(WithData("1"));
        else port->Feed(Status("Enter password!"));
    };
    EXPECT_TRUE(link->Login("4711"));
    EXPECT_EQ(link->LastError.rfind("Time: ", 0), 0u);
    EXPECT_FALSE(link->Login("0000"));
    EXPECT_EQ(link->LastError, "Device respond with error! [MD][LOGIN]:\r\n\"Device require password!\"");
}

// Every outcome is tried with both upper and lower case LOGIN. For results from fdrPassword to
// fdrNoAnswer, in enum order, the text must show the command as LOGIN alone.
TEST_F(ModemLink, PasswordAppearsInNoFailureText) {
    const std::string pw = "s3cr3tPW";
    struct Case {
        const char* name;
        std::function<void(ScriptedPort&)> setup;
        std::string reply;
        TFDResult code;
    };
    const std::vector<Case> cases = {
        {"password", {}, Status("Enter password!"), fdrPassword},
        {"busy", {}, Status("BUSY"), fdrBusy},
        {"error", {}, Status("ERROR 7: wrong password"), fdrDeviceError},
        {"other line", {}, Status("DENIED"), fdrDeviceError},
        {"silent", {}, "", fdrNoAnswer},
        {"bad framing", {}, "\r\nOK\rQ", fdrNoAnswer},
        {"no second part", {}, Status("OK"), fdrNoAnswer},
        {"short data", {}, Status("OK") + "\r\n9\r\n1", fdrNoAnswer},
        {"short write", [](ScriptedPort& p) { p.ShortWrite = 2; }, "", fdrInternal},
        {"serial failure", [](ScriptedPort& p) { p.ReadFailure = "Input/output error"; }, Status("OK"),
         fdrInternal},
        {"port closed", [](ScriptedPort& p) { p.Close(); }, "", fdrInternal},
    };
    for (const Case& c : cases) {
        for (const std::string& word : {std::string("LOGIN "), std::string("login ")}) {
            SCOPED_TRACE(std::string(c.name) + " " + word);
            // Undoes the state a previous case set and reopens the port, since the closed-port
            // case leaves it closed.
            port->ShortWrite = -1;
            port->ReadFailure.clear();
            Open();
            if (c.setup) c.setup(*port);
            AnswerAlways(c.reply);
            EXPECT_EQ(Send(word + pw), c.code);
            EXPECT_EQ(link->LastError.find(pw), std::string::npos) << link->LastError;
            EXPECT_EQ(answer.find(pw), std::string::npos);
            if (c.code >= fdrPassword && c.code <= fdrNoAnswer) {
                EXPECT_NE(link->LastError.find("[MD][LOGIN]:"), std::string::npos) << link->LastError;
            }
            // Lets leftover bytes arrive, so the next request's purge removes them.
            clock.Advance(10000);
        }
    }
    // The login operation itself.
    Open();
    AnswerAlways(Status("ERROR 7"));
    EXPECT_FALSE(link->Login(pw));
    EXPECT_EQ(link->LastError, "Device respond error! [MD][LOGIN]:\r\n\"ERROR 7\"");
}

// ---- speed search ----

class SpeedSearch : public ModemLink {
protected:
    // A device that answers only at one baud rate.
    void DeviceAt(int baud, const std::string& line = "OK") {
        // Captures the baud rate by value; at any other rate the device stays silent.
        respond = [=, this](const std::string&) {
            if (port->BaudRate() == baud) port->Feed(Status(line));
        };
    }
};

// SpeedIndex 0 means no speed has been found yet, so the search starts at 115200 and goes down.
// Going by these cases, index 1 stands for 9600, 2 for 19200 and 3 for 115200. The port found
// stays open, and needPassword is cleared.
TEST_F(SpeedSearch, FromNotYetFoundTriesFastestFirst) {
    DeviceAt(9600);
    bool needPassword = true;
    EXPECT_TRUE(link->AutoConnect(needPassword, false));
    EXPECT_FALSE(needPassword);
    EXPECT_EQ(bauds, (std::vector<int>{115200, 19200, 9600}));
    EXPECT_EQ(link->SpeedIndex, 1);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->Name(), "/dev/sim0");
}

// With a stored index, the search starts at that speed and moves to the next lower one, wrapping
// from 9600 to 115200. For example, stored 2 tries 19200, then 9600, then 115200.
TEST_F(SpeedSearch, FromAStoredSpeedTriesThatFirstThenDownwardsWrapping) {
    struct Case {
        int stored;
        int deviceBaud;
        std::vector<int> tried;
        int found;
    };
    const Case cases[] = {
        {2, 115200, {19200, 9600, 115200}, 3},
        {3, 9600, {115200, 19200, 9600}, 1},
        {1, 19200, {9600, 115200, 19200}, 2},
        {2, 19200, {19200}, 2},
    };
    for (const Case& c : cases) {
        bauds.clear();
        link->SpeedIndex = static_cast<std::uint8_t>(c.stored);
        DeviceAt(c.deviceBaud);
        bool needPassword = false;
        EXPECT_TRUE(link->AutoConnect(needPassword, false)) << c.stored;
        EXPECT_EQ(bauds, c.tried) << c.stored;
        EXPECT_EQ(link->SpeedIndex, c.found);
        // Closed so that the next case's search opens the port anew.
        link->ClosePort();
    }
}

TEST_F(SpeedSearch, PasswordDemandConnectsAndAsksForTheLogin) {
    // A password demand counts as a found device. The port stays open and needPassword is set,
    // ready for a later Login.
    DeviceAt(19200, "Enter password!");
    bool needPassword = false;
    EXPECT_TRUE(link->AutoConnect(needPassword, false));
    EXPECT_TRUE(needPassword);
    EXPECT_EQ(link->SpeedIndex, 2);
    EXPECT_TRUE(port->IsOpen());
}

TEST_F(SpeedSearch, CloseAfterClosesTheFoundPort) {
    DeviceAt(115200);
    bool needPassword = false;
    // Passing true closes the port once the speed is found and stored.
    EXPECT_TRUE(link->AutoConnect(needPassword, true));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(link->SpeedIndex, 3);
}

// A busy or error answer ends the search with failure at the first speed. That speed's index is
// still stored, and the port is closed.
TEST_F(SpeedSearch, BusyOrErrorAtTheFirstSpeedEndsTheSearch) {
    for (const char* line : {"BUSY", "ERROR 4"}) {
        bauds.clear();
        link->SpeedIndex = 0;
        DeviceAt(115200, line);
        bool needPassword = true;
        EXPECT_FALSE(link->AutoConnect(needPassword, false)) << line;
        EXPECT_FALSE(needPassword);
        EXPECT_EQ(bauds, (std::vector<int>{115200})) << line;
        EXPECT_EQ(link->SpeedIndex, 3) << line;  // the speed is kept
        EXPECT_FALSE(port->IsOpen());
    }
}

TEST_F(SpeedSearch, NoDeviceKeepsTheSpeedAndReportsTheLastPing) {
    link->SpeedIndex = 2;
    bool needPassword = false;
    const std::int64_t t = clock.NowMs();
    // Three silent pings of 5 s each make the 15 s. The stored index survives, and LastError holds
    // the last ping's timeout.
    EXPECT_FALSE(link->AutoConnect(needPassword, false));
    EXPECT_EQ(bauds, (std::vector<int>{19200, 9600, 115200}));
    EXPECT_EQ(link->SpeedIndex, 2);
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(link->LastError, Communication("", "GPRS Modem does not respond. Timeout!"));
    EXPECT_GE(clock.NowMs() - t, 15000);
    EXPECT_LE(clock.NowMs() - t, 15500);
}

TEST_F(SpeedSearch, OpenFailureStopsAtOnce) {
    // An open failure ends the search before any write, and its text carries the port name and the
    // system's reason. An empty port number fails before opening and leaves SpeedIndex at 0.
    port->OpenFailure = "Cannot open /dev/sim0: No such file or directory";
    bool needPassword = false;
    EXPECT_FALSE(link->AutoConnect(needPassword, false));
    EXPECT_TRUE(bauds.empty());
    EXPECT_EQ(link->LastError,
              "Communication error!\r\nUnable to open: /dev/sim0\r\nCannot open /dev/sim0: No such file or directory");

    link->PortNumber = "";
    port->OpenFailure.clear();
    EXPECT_FALSE(link->AutoConnect(needPassword, false));
    EXPECT_NE(link->LastError.find("Undefined PORT number."), std::string::npos);
    EXPECT_EQ(link->SpeedIndex, 0);
}

// ---- waiting for readiness ----

TEST_F(ModemLink, WaitModemReadyGivesUpOnASilentDeviceAfterAboutSeventeenSeconds) {
    Open();
    start = clock.NowMs();
    // Each silent ping costs 5 s, and the third miss ends the wait, so three pings fill most of
    // the 16 to 18 s.
    EXPECT_EQ(link->WaitModemReady(60), fdrNoAnswer);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_GE(Elapsed(), 16000);
    EXPECT_LE(Elapsed(), 18000);
}

TEST_F(ModemLink, WaitModemReadyWaitsWhileBusy) {
    Open();
    int n = 0;
    // n counts the pings: three BUSY answers, then OK on the fourth.
    respond = [&](const std::string&) { port->Feed(Status(++n < 4 ? "BUSY" : "OK")); };
    EXPECT_EQ(link->WaitModemReady(60), fdrOk);
    EXPECT_EQ(n, 4);

    // Password demand and device errors end the wait at once.
    for (const auto& [line, code] : {std::pair<const char*, TFDResult>{"Enter password!", fdrPassword},
                                     {"ERROR 1", fdrDeviceError}}) {
        requests.clear();
        AnswerAlways(Status(line));
        EXPECT_EQ(link->WaitModemReady(60), code);
        // One ping is enough, because these answers end the wait at once.
        EXPECT_EQ(requests.size(), 1u);
    }

    // Busy until the limit: the last code is returned.
    AnswerAlways(Status("BUSY"));
    start = clock.NowMs();
    // The argument is 2, yet the wait ends between 3 and 4 s in, returning the last BUSY.
    EXPECT_EQ(link->WaitModemReady(2), fdrBusy);
    EXPECT_GE(Elapsed(), 3000);
    EXPECT_LT(Elapsed(), 4000);
}

// Timeouts and internal failures count on one miss counter, which a busy
// answer resets: the third miss of either kind gives a silent device 10 s in
// all, the second one an internal failure 2 s. Each ping is answered by the
// next letter: T no answer (5 s), I a failing port, B busy; then "OK".
TEST_F(ModemLink, WaitModemReadySharesOneMissCounterThatBusyResets) {
    struct Case {
        const char* pings;
        TFDResult code;
        std::size_t count;  // pings sent
    };
    const Case cases[] = {
        {"TI", fdrInternal, 2},  // the second miss is an internal failure
        {"ITT", fdrNoAnswer, 3}, // the third miss is a timeout, 11.5 s in
        {"TTBT", fdrOk, 5},      // busy started the count afresh
        {"TTBIT", fdrOk, 6},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pings);
        std::size_t n = 0;
        respond = [&](const std::string&) {
            port->ReadFailure.clear();
            const char kind = n < std::strlen(c.pings) ? c.pings[n] : 'O';
            ++n;
            if (kind == 'I') port->ReadFailure = "Input/output error on /dev/sim0";
            if (kind == 'B') port->Feed(Status("BUSY"));
            if (kind == 'O') port->Feed(Status("OK"));
        };
        EXPECT_EQ(link->WaitModemReady(60), c.code);
        EXPECT_EQ(n, c.count);
        port->ReadFailure.clear();
        // Lets stray bytes arrive and be purged before the next case.
        clock.Advance(10000);
    }
}

TEST_F(ModemLink, WaitModemReadyCutsTheLimitForAnInternalFailure) {
    // The port is not open: every ping fails at once with code 5; the second
    // such failure sets the limit to 2 s.
    start = clock.NowMs();
    EXPECT_EQ(link->WaitModemReady(60), fdrInternal);
    EXPECT_GE(Elapsed(), 3000);
    EXPECT_LT(Elapsed(), 3600);
}

// ---- small text routines ----

TEST(ModemText, CutToken) {
    // CutToken splits at the first delimiter found after position 0. A leading delimiter stays in
    // the token (",34"), a trailing one leaves an empty rest, and an empty delimiter returns the
    // whole string. The token is overwritten in every case.
    struct Case {
        std::string s, delim, token, rest;
    };
    const Case cases[] = {
        {"12,34", ",", "12", "34"},
        {",34", ",", ",34", ""},
        {"34", ",", "34", ""},
        {"", ",", "", ""},
        {"a,b,c", ",", "a", "b,c"},
        {"ab,", ",", "ab", ""},
        {"key::value::x", "::", "key", "value::x"},
        {"abc", "", "abc", ""},
    };
    for (const Case& c : cases) {
        std::string s = c.s, token = "old";
        TFDComm::CutToken(s, c.delim, token);
        EXPECT_EQ(token, c.token) << c.s;
        EXPECT_EQ(s, c.rest) << c.s;
    }
}

TEST(ModemText, ExtractDigits) {
    // Only the first run of digits is taken, leading zeros kept. No digits gives an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"ERROR 12: full", "12"}, {"ERROR", ""}, {"", ""}, {"7", "7"}, {"a1b22", "1"}, {"x 007 9", "007"},
    };
    for (const auto& [s, digits] : cases) {
        std::string d = "old";
        TFDComm::ExtractDigits(s, d);
        EXPECT_EQ(d, digits) << s;
    }
}

TEST(ModemText, StartsWithText) {
    // A prefix test that folds case for A to Z only; an empty prefix always matches.
    EXPECT_TRUE(TFDComm::StartsWithText("ok", "OK"));
    EXPECT_TRUE(TFDComm::StartsWithText("Busy now", "BUSY"));
    EXPECT_TRUE(TFDComm::StartsWithText("x", ""));
    EXPECT_TRUE(TFDComm::StartsWithText("", ""));
    EXPECT_FALSE(TFDComm::StartsWithText("O", "OK"));
    EXPECT_FALSE(TFDComm::StartsWithText("XOK", "OK"));
    // Only A to Z are folded.
    EXPECT_FALSE(TFDComm::StartsWithText("\xE0", "\xC0"));
    EXPECT_FALSE(TFDComm::StartsWithText("[", "{"));
}

// ---- XML answers ----

TEST_F(ModemLink, ExecXCmdReadsANestedValue) {
    Open();
    // The path starts below the document element and descends child by child, so the inner cnt
    // (15) is found, not the outer 99. The command goes out as given, lower case included.
    AnswerAlways(WithData("<R><ZR><cnt>15</cnt><x/></ZR><cnt>99</cnt></R>"));
    std::string value = "old";
    EXPECT_TRUE(link->ExecXCmd("get zregs", {"ZR", "cnt"}, value)) << link->LastError;
    EXPECT_EQ(value, "15");
    EXPECT_EQ(port->Written(), "\r\nget zregs\r\n");
}

TEST_F(ModemLink, ExecXCmdCyrillicValue) {
    Open();
    // The declared windows-1251 encoding is honoured, and the value comes back as UTF-8.
    AnswerAlways(WithData("<?xml version=\"1.0\" encoding=\"windows-1251\"?><R><n>\xC8\xE2\xE0\xED</n></R>"));
    std::string value;
    EXPECT_TRUE(link->ExecXCmd("get x", {"n"}, value)) << link->LastError;
    EXPECT_EQ(value, "Иван");
}

TEST_F(ModemLink, ExecXCmdFailures) {
    Open();
    // Prefix of every parse failure; the parser's own reason follows it.
    const std::string invalid = "Send Xcmd fail: Invalid device answer! [MD][get xregs]\r\nParseXML fail:";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> path;
        std::string text;
        bool reasonFollows;  // the parser's reason follows the text
    };
    const Case cases[] = {
        {"busy", Status("BUSY"), {"a"}, "Send Xcmd fail: Device is bussy! [MD][get xregs]:\r\n\"Try again later!\"",
         false},
        {"empty", Status("OK") + "\r\n0\r\n", {"a"}, "Send Xcmd fail: Empty device answer! [MD][get xregs]", false},
        {"not XML", WithData("<R><a>1</R>"), {"a"}, invalid, true},
        // A text without an element is no XML document: the parse refuses it.
        {"no element", WithData("<!-- nothing -->"), {"a"}, invalid, true},
        {"blanks only", WithData(" \r\n"), {"a"}, invalid, true},
        // Text a DOM refuses, though pugixml alone would take it.
        {"junk after the element", WithData("<R><a>1</a></R>x"), {"a"}, invalid, true},
        {"two elements", WithData("<R><a>1</a></R><R/>"), {"a"}, invalid, true},
        {"undefined entity", WithData("<R><a>&foo;</a></R>"), {"a"}, invalid, true},
        {"bare ampersand", WithData("<R><a>1 & 2</a></R>"), {"a"}, invalid, true},
        {"duplicate attribute", WithData("<R><a x=\"1\" x=\"2\">1</a></R>"), {"a"}, invalid, true},
        {"missing node", WithData("<R><a>1</a></R>"), {"a", "b"},
         "Invalid Xcmd answer: Read XML value fail: \r\nXML node not found: b", false},
        {"path is no query", WithData("<R><a>1</a></R>"), {"*"},
         "Invalid Xcmd answer: Read XML value fail: \r\nXML node not found: *", false},
    };
    for (const Case& c : cases) {
        AnswerAlways(c.reply);
        std::string value = "old";
        EXPECT_FALSE(link->ExecXCmd("get xregs", c.path, value)) << c.name;
        // Every failure also clears value.
        EXPECT_EQ(value, "") << c.name;
        if (c.reasonFollows) {
            EXPECT_EQ(link->LastError.rfind(c.text, 0), 0u) << c.name << ": " << link->LastError;
            EXPECT_GT(link->LastError.size(), c.text.size()) << c.name << ": no reason";
        } else {
            EXPECT_EQ(link->LastError, c.text) << c.name;
        }
    }
}

TEST_F(ModemLink, SendModemXmlLeavesNoDocumentOnFailure) {
    Open();
    // An unclosed element fails the parse, and the document passed in is released to nullptr.
    AnswerAlways(WithData("<R>"));
    TXmlDoc doc = std::make_unique<platform::XmlDocument>();
    EXPECT_FALSE(link->SendModemXml("get x", doc));
    EXPECT_EQ(doc, nullptr);
    AnswerAlways(WithData("<R><a>1</a></R>"));
    EXPECT_TRUE(link->SendModemXml("get x", doc));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->DocumentElement().Name(), "R");
}

TEST_F(ModemLink, ReadXmlValue) {
    platform::XmlDocument doc;
    std::string reason;
    int line = 0, col = 0;
    ASSERT_TRUE(doc.Parse("<R><ZR><cnt>5</cnt></ZR></R>", reason, line, col));
    std::string value = "keep";
    // A missing step is named in the text.
    EXPECT_FALSE(link->ReadXmlValue(&doc, {"ZR", "nope"}, value));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nXML node not found: nope");
    EXPECT_EQ(value, "keep");  // changed only on success
    EXPECT_FALSE(link->ReadXmlValue(nullptr, {"ZR"}, value));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nXML document not assigned!");
    platform::XmlDocument empty;
    EXPECT_FALSE(link->ReadXmlValue(&empty, {"ZR"}, value));
    EXPECT_EQ(link->LastError, "Read XML value fail: \r\nEmpty XML document");
    EXPECT_TRUE(link->ReadXmlValue(&doc, {"ZR", "cnt"}, value));
    EXPECT_EQ(value, "5");
    platform::XmlDocument leaf;
    // The comment node adds nothing to the text.
    ASSERT_TRUE(leaf.Parse("<R>7<b>8<c>9</c></b><!--no-->0</R>", reason, line, col));
    EXPECT_TRUE(link->ReadXmlValue(&leaf, {}, value));  // the document element itself
    EXPECT_EQ(value, "7890");  // the text of all its descendants, as a DOM reports it
}

}  // namespace
