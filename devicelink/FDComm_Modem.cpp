// The modem text protocol: one request line, a framed status line and, for
// most commands, a framed data part; the XML answers built on it; finding
// the port speed; the ping, the wait for readiness and the login.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "devicelink/FDCommUnit.h"
#include "devicelink/ModemFraming.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

using platform::kCR;
using platform::kLF;

// The opening CR is waited for up to kLeadWaitMs a byte, but must come
// within kLineLimitMs of the request; every later byte is waited for
// kByteWaitMs, and a status or length line must end within kLineLimitMs.
constexpr int kLeadWaitMs = 5000;
constexpr int kByteWaitMs = 2000;
constexpr int kLineLimitMs = 2000;

void ExpectByte(TFDComm& link, std::uint8_t value, const char* what) {
    fdlink::ExpectByte(link, value, what, kByteWaitMs);
}

void ReadAnswerLine(TFDComm& link, std::string& line, std::int64_t t0, const char* noByteText,
                    const char* lateText) {
    fdlink::ReadLineToCR(link, line, t0, kByteWaitMs, kLineLimitMs, noByteText, lateText);
}

// Commands answered by a status line alone.
bool IsStatusOnly(const std::string& cmd) {
    if (cmd.empty()) return true;
    for (const char* p : {"PUT", "KLEN", "FDINFO", "SET ", "TEST GSM ", "REPORT "}) {
        if (TFDComm::StartsWithText(cmd, p)) return true;
    }
    return false;
}

// The command as diagnostics show it: a login is named without its password.
std::string ShownCommand(const std::string& cmd) {
    return TFDComm::StartsWithText(cmd, "LOGIN ") ? std::string("LOGIN") : cmd;
}

}  // namespace

TFDResult TFDComm::SendModemCommand(const std::string& cmd, std::string& answer) {
    LastError.clear();
    DeviceErrorCode = 0;
    answer.clear();
    std::string raw;  // the answer's Windows-1251 bytes
    const std::string shown = ShownCommand(cmd);
    std::int64_t t0 = Clock->NowMs();
    try {
        if (!Port->IsOpen()) throw EDeviceError("COM port is not active.", fdrInternal);

        // A line break inside the command would end the request early and
        // let the rest (a password, a file name) be taken as a further
        // command; no command of this protocol contains one.
        fdlink::WriteRequestLine(*this, platform::Utf8ToCp1251(cmd));

        t0 = Clock->NowMs();
        // Lead-in: whatever precedes the first CR (a leftover of an earlier
        // answer) is skipped, as long as the CR comes soon enough.
        fdlink::SkipToCR(*this, t0, kLeadWaitMs, kLineLimitMs, "Fail read SOP1.");
        ExpectByte(*this, kLF, "SOP1");
        ReadAnswerLine(*this, raw, t0, "Fail read byte. Timeout!", "Fail read data packet. Timeout!");
        ExpectByte(*this, kLF, "EOP1");

        if (StartsWithText(raw, "Enter password!")) throw EDeviceError("Device require password!", fdrPassword);
        if (StartsWithText(raw, "BUSY")) throw EDeviceError("Try again later!", fdrBusy);
        if (!StartsWithText(raw, "OK")) {
            if (StartsWithText(raw, "ERROR")) {
                std::string digits;
                ExtractDigits(raw, digits);
                DeviceErrorCode = platform::Int32Or0(platform::ParseDigits32, digits);
            }
            throw EDeviceError(platform::Cp1251ToUtf8(raw), fdrDeviceError);
        }

        if (!IsStatusOnly(cmd)) {
            raw.clear();
            ExpectByte(*this, kCR, "SOP2-1");
            ExpectByte(*this, kLF, "SOP2-2");
            ReadAnswerLine(*this, raw, t0, "Fail read byte [LEN]. Timeout!", "Fail read data packet 2. Timeout!");
            ExpectByte(*this, kLF, "EOP2");
            const std::int32_t n = platform::Int32Or0(platform::ParseDigits32, raw);
            raw.clear();
            // The length is the device's word: the bytes are taken one by one
            // as they come, nothing is reserved for them.
            for (std::int32_t i = 0; i < n; ++i) {
                std::uint8_t b = 0;
                if (!ReadByteTimeout(b, kByteWaitMs)) {
                    throw EDeviceError("Fail read byte [DATA]. Timeout!", fdrNoAnswer);
                }
                if (b != 0x00) raw.push_back(static_cast<char>(b));
            }
        }
        LastError = "Time: " + std::to_string(Clock->NowMs() - t0) + "msec.";
        answer = platform::Cp1251ToUtf8(raw);
        return fdrOk;
    } catch (const EDeviceError& e) {
        answer = platform::Cp1251ToUtf8(raw);
        const std::string quoted = "\r\n\"" + std::string(e.what()) + "\"";
        switch (e.Code) {
            case fdrPassword: LastError = "Device respond with error! [MD][" + shown + "]:" + quoted; break;
            case fdrBusy: LastError = "Device is bussy! [MD][" + shown + "]:" + quoted; break;
            case fdrDeviceError: LastError = "Device respond error! [MD][" + shown + "]:" + quoted; break;
            case fdrNoAnswer: LastError = "Communication error! [MD][" + shown + "]:" + quoted; break;
            default: LastError = "Internal system error! [MD]:" + quoted; break;
        }
        if (e.Code >= fdrPassword && e.Code <= fdrDeviceError) fdlink::DrainAnswer(*this, t0);
        return e.Code >= fdrPassword && e.Code <= fdrInternal ? e.Code : static_cast<TFDResult>(fdrInternal);
    } catch (const std::exception& e) {
        answer = platform::Cp1251ToUtf8(raw);
        LastError = std::string("Unexpected system error! [MD]:\r\n") + e.what();
        return fdrInternal;
    } catch (...) {
        answer = platform::Cp1251ToUtf8(raw);
        LastError = "Unexpected system error! [MD]:\r\n";
        return fdrInternal;
    }
}

bool TFDComm::SendModemXml(const std::string& cmd, TXmlDoc& doc) {
    doc.reset();
    try {
        std::string answer;
        if (SendModemCommand(cmd, answer) != fdrOk) return false;  // LastError says why
        const std::string shown = ShownCommand(cmd);
        if (answer.empty()) {
            LastError = "Empty device answer! [MD][" + shown + "]";
            return false;
        }
        auto d = std::make_unique<platform::XmlDocument>();
        std::string reason;
        int line = 0, column = 0;
        if (!d->Parse(answer, reason, line, column)) {
            LastError = "Invalid device answer! [MD][" + shown + "]\r\nParseXML fail:" + reason;
            return false;
        }
        if (d->DocumentElement().IsNull()) {
            LastError = "Invalid device answer! [MD][" + shown + "]\r\nXML document is empty";
            return false;
        }
        doc = std::move(d);
        return true;
    } catch (const std::exception& e) {
        doc.reset();
        LastError = e.what();
        return false;
    }
}

bool TFDComm::ReadXmlValue(const platform::XmlDocument* doc, const std::vector<std::string>& path, std::string& value) {
    try {
        std::string failure;
        if (doc == nullptr) {
            failure = "XML document not assigned!";
        } else {
            platform::XmlNode node = doc->DocumentElement();
            if (node.IsNull()) {
                failure = "Empty XML document";
            } else {
                // Each name selects a child element by its name only: a name
                // is never taken as a query expression.
                for (const std::string& name : path) {
                    node = node.Child(name);
                    if (node.IsNull()) {
                        failure = "XML node not found: " + name;
                        break;
                    }
                }
                if (failure.empty()) {
                    value = node.Text();
                    return true;
                }
            }
        }
        LastError = "Read XML value fail: \r\n" + failure;
        return false;
    } catch (const std::exception& e) {
        LastError = std::string("Read XML value fail: \r\n") + e.what();
        return false;
    }
}

bool TFDComm::ExecXCmd(const std::string& cmd, const std::vector<std::string>& path, std::string& value) {
    value.clear();
    TXmlDoc doc;
    if (!SendModemXml(cmd, doc)) {
        LastError = "Send Xcmd fail: " + LastError;
        return false;
    }
    std::string v;
    if (!ReadXmlValue(doc.get(), path, v)) {
        LastError = "Invalid Xcmd answer: " + LastError;
        return false;
    }
    value = std::move(v);
    return true;
}

bool TFDComm::AutoConnect(bool& needPassword, bool closeAfter) {
    bool result = false;
    needPassword = false;
    const std::uint8_t first = SpeedIndex;
    std::uint8_t s = first;
    for (;;) {
        if (s != 0) {
            if (!OpenPort(PortNumber, s)) return false;
            const TFDResult code = PingModem();
            if (code < fdrNoAnswer) {
                SpeedIndex = s;
                if (code < fdrBusy) result = true;
                if (code == fdrPassword) needPassword = true;
            }
            if (closeAfter || !result) ClosePort();
            if (code != fdrNoAnswer) return result;
        }
        // 115200, 19200, 9600 from "not yet found"; otherwise downwards,
        // wrapping round, each speed at most once.
        s = s == 0 ? 3 : static_cast<std::uint8_t>(s - 1);
        if (s == first) return false;
    }
}

TFDResult TFDComm::PingModem() {
    std::string answer;
    return SendModemCommand("", answer);
}

TFDResult TFDComm::WaitModemReady(int timeoutSec) {
    const std::int64_t start = Clock->NowMs();
    std::int64_t limit = timeoutSec;
    int misses = 0;
    for (;;) {
        const TFDResult code = PingModem();
        if (code == fdrOk || code == fdrPassword || code == fdrDeviceError) return code;
        if (code == fdrBusy) {
            misses = 0;
        } else if (code == fdrNoAnswer) {
            // A silent device is given 10 s in all, a failing port 2 s.
            if (++misses >= 3) limit = 10;
        } else {
            if (++misses >= 2) limit = 2;
        }
        Clock->SleepMs(500);
        if ((Clock->NowMs() - start) / 1000 > limit) return code;
    }
}

bool TFDComm::Login(const std::string& password) {
    std::string answer;
    return SendModemCommand("LOGIN " + password, answer) == fdrOk;
}

bool TFDComm::StartsWithText(const std::string& s, const std::string& prefix) {
    return platform::StartsWithTextNoCase(s, prefix);
}

void TFDComm::CutToken(std::string& s, const std::string& delim, std::string& token) {
    const std::size_t p = delim.empty() ? std::string::npos : s.find(delim);
    if (p != std::string::npos && p >= 1) {
        token = s.substr(0, p);
        s.erase(0, p + delim.size());
    } else {
        // No delimiter, or one at the very start: the whole rest is the token.
        token = s;
        s.clear();
    }
}

void TFDComm::ExtractDigits(const std::string& s, std::string& digits) {
    digits.clear();
    std::size_t i = 0;
    while (i < s.size() && (s[i] < '0' || s[i] > '9')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits.push_back(s[i++]);
}
