// The modem answer reader: a command, its XML answer, the login, the speed
// search and the wait for readiness, against whatever the device sends.
//
// Input: one byte choosing the operation, then the wire script (FuzzSupport.h).
//
// Properties: the result is a code 0 to 5; a failure leaves a non-empty
// LastError, a success the time text; every request is CR LF command CR LF;
// the answer holds no NUL and no more bytes than the device sent; the login
// password appears in no diagnostic; the run is bounded in (fake) time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

const std::string kPassword = "Pw-7c1e4a";

void CheckCommandResult(ScriptedLink& s, TFDResult r, const std::string& answer) {
    TFDComm& link = *s.link;
    FUZZ_CHECK(r <= fdrInternal, "result " + std::to_string(r));
    if (r == fdrOk) {
        FUZZ_CHECK(StartsWith(link.LastError, "Time: ") && EndsWith(link.LastError, "msec."), link.LastError);
    } else {
        FUZZ_CHECK(!link.LastError.empty(), "failure " + std::to_string(r) + " without a reason");
    }
    const std::string raw = platform::Utf8ToCp1251(answer);
    FUZZ_CHECK(raw.find('\0') == std::string::npos, Printable(raw));
    FUZZ_CHECK(raw.size() <= s.Script().totalBytes, Printable(raw));
    FUZZ_CHECK(link.DeviceErrorCode >= 0, std::to_string(link.DeviceErrorCode));
    if (r != fdrDeviceError) FUZZ_CHECK(link.DeviceErrorCode == 0, std::to_string(link.DeviceErrorCode));
}

void CheckRequests(const ScriptedLink& s, const std::string& cmd) {
    for (const std::string& w : s.writes) {
        FUZZ_CHECK(w == "\r\n" + platform::Utf8ToCp1251(cmd) + "\r\n", Printable(w));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t op = data[0] % 8;
    ScriptedLink s(WireScript::Parse(data + 1, size - 1));
    TFDComm& link = *s.link;
    if (op != 6) FUZZ_CHECK(s.Open(), link.LastError);

    switch (op) {
        case 0:
        case 1:
        case 2: {
            // A command with a data part, the ping (status only) and a
            // status-only command with arguments.
            const std::string cmd = op == 0 ? "INFO SN" : op == 1 ? "" : "SET TIME 24/01/02,03:04:05+00";
            std::string answer = "stale";
            const TFDResult r = link.SendModemCommand(cmd, answer);
            CheckCommandResult(s, r, answer);
            CheckRequests(s, cmd);
            FUZZ_CHECK(s.writes.size() == 1, std::to_string(s.writes.size()));
            s.CheckBounded(10000);
            break;
        }
        case 3: {
            const bool ok = link.Login(kPassword);
            FUZZ_CHECK(ok == (StartsWith(link.LastError, "Time: ")), link.LastError);
            if (!ok) FUZZ_CHECK(!link.LastError.empty(), "failed login without a reason");
            // The device may echo anything; only what it did not send
            // itself must be free of the password. A status line keeps the
            // bytes of 0x20 and above, so the device's bytes are looked at
            // without the others.
            std::string printable;
            for (char c : s.Script().allBytes) {
                if (static_cast<unsigned char>(c) >= 0x20) printable.push_back(c);
            }
            if (printable.find(kPassword) == std::string::npos) {
                FUZZ_CHECK(link.LastError.find(kPassword) == std::string::npos, link.LastError);
            }
            s.CheckBounded(10000);
            break;
        }
        case 4: {
            TXmlDoc doc;
            const bool ok = link.SendModemXml("get zregs", doc);
            FUZZ_CHECK(ok == (doc != nullptr), "a document exactly on success");
            if (!ok) {
                FUZZ_CHECK(!link.LastError.empty(), "failed XML command without a reason");
                break;
            }
            FUZZ_CHECK(!doc->DocumentElement().IsNull(), "a document without its element");
            for (const std::vector<std::string>& path :
                 {std::vector<std::string>{"status"}, {"ZR", "total"}, {"ZR", "cnt"}, {}}) {
                std::string value = "unchanged";
                link.LastError.clear();
                const bool found = link.ReadXmlValue(doc.get(), path, value);
                if (!found) {
                    FUZZ_CHECK(value == "unchanged", value);
                    FUZZ_CHECK(StartsWith(link.LastError, "Read XML value fail: \r\n"), link.LastError);
                }
            }
            s.CheckBounded(10000);
            break;
        }
        case 5: {
            std::string value = "stale";
            const bool ok = link.ExecXCmd("get xregs", {"XR", "cnt"}, value);
            if (!ok) {
                FUZZ_CHECK(value.empty(), value);
                FUZZ_CHECK(StartsWith(link.LastError, "Send Xcmd fail: ") ||
                               StartsWith(link.LastError, "Invalid Xcmd answer: "),
                           link.LastError);
            }
            s.CheckBounded(10000);
            break;
        }
        case 6: {
            // The speed search: three speeds at most, one ping each.
            bool needPassword = true;
            const bool ok = link.AutoConnect(needPassword, false);
            FUZZ_CHECK(s.writes.size() <= 3, std::to_string(s.writes.size()));
            CheckRequests(s, "");
            FUZZ_CHECK(ok == link.Port->IsOpen(), "the port is open exactly after a success");
            if (!ok) {
                FUZZ_CHECK(!needPassword, "a password asked for without a device");
                FUZZ_CHECK(!link.LastError.empty(), "a failed search without a reason");
            } else {
                FUZZ_CHECK(link.SpeedIndex >= 1 && link.SpeedIndex <= 3, std::to_string(link.SpeedIndex));
            }
            s.CheckBounded(10000);
            break;
        }
        case 7: {
            const TFDResult r = link.WaitModemReady(20);
            FUZZ_CHECK(r <= fdrInternal, std::to_string(r));
            if (r != fdrOk) FUZZ_CHECK(!link.LastError.empty(), "not ready without a reason");
            CheckRequests(s, "");
            s.CheckBounded(25000);
            break;
        }
    }
    Trace("op " + std::to_string(op) + ", " + std::to_string(s.writes.size()) + " writes, " +
          std::to_string(s.ElapsedMs()) + " ms: " + Printable(link.LastError));
    link.ClosePort();
    return 0;
}
