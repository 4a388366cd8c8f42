// The device files of the modem part: listing a folder, reading a value,
// writing a value in its own framed exchange, the two-bank forms of the last
// two, and the payment-type map kept in the file "par".

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "devicelink/LinkFailures.h"
#include "devicelink/ModemFraming.h"
#include "devicelink/Versions.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"

namespace {

using platform::kLF;

// The PUT answer: each byte is waited for this long; the opening CR may come
// up to kPutLeadLimitMs after the value was written, every byte of the
// answer line must have come within kPutLineLimitMs of it.
constexpr int kPutByteWaitMs = 2000;
constexpr int kPutLeadLimitMs = 4000;
constexpr int kPutLineLimitMs = 2000;

// Modem firmware older than its own major part followed by ".1902.0.0"
// keeps the map as one "PType" key per payment type.
bool IsOldPayMapForm(const std::string& version) {
    return CompareVersions(GetMajorVersion(version) + ".1902.0.0", version) < 0;
}

// Asks the modem which form it keeps the map in.
bool PayMapForm(TFDComm& link, bool& oldForm) {
    std::string version;
    if (!link.ReadModemVersion(version)) return false;
    oldForm = IsOldPayMapForm(version);
    return true;
}

}  // namespace

bool TFDComm::IsPlainFileName(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool TFDComm::ListFiles(const std::string& path, std::vector<std::string>& list, bool firstWordOnly) {
    list.clear();
    std::string answer;
    if (SendModemCommand("LIST " + path, answer) != fdrOk) return false;

    // One entry per line; a final line break adds no empty entry.
    std::size_t i = 0;
    while (i < answer.size()) {
        std::size_t e = i;
        while (e < answer.size() && answer[e] != '\r' && answer[e] != '\n') ++e;
        list.push_back(answer.substr(i, e - i));
        if (e < answer.size() && answer[e] == '\r' && e + 1 < answer.size() && answer[e + 1] == '\n') ++e;
        i = e + 1;
    }
    if (firstWordOnly) {
        for (std::string& line : list) {
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos && blank > 0) line.erase(blank);
            if (!line.empty() && line[0] == '/') line.erase(0, 1);
        }
    }
    return true;
}

bool TFDComm::GetFileValue(const std::string& path, const std::string& key, std::string& value) {
    std::string answer;
    const bool ok = SendModemCommand("GET " + path + " " + key, answer) == fdrOk;
    value = ok ? answer : std::string();
    return ok;
}

bool TFDComm::GetFileValue2(const std::string& path, const std::string& key, std::string& value) {
    if (GetFileValue(path, "1" + key, value)) return true;
    return GetFileValue(path, "2" + key, value);
}

bool TFDComm::PutFileValue(const std::string& path, const std::string& key, const std::string& value) {
    // The path and key are joined into one command line with blanks between
    // the words; a blank or a line break inside them (a bar code, a company
    // identifier) would split the command or start another one.
    if (!IsPlainFileName(path) || !IsPlainFileName(key)) {
        LastError =
            "Invalid device file name! [MD][PUT]\r\n"
            "A file path or key must not be empty or hold blanks or control characters.";
        return false;
    }
    std::string answer;
    if (SendModemCommand("PUT " + path + " " + key, answer) != fdrOk) return false;
    const std::string timeText = LastError;

    try {
        std::string wire = platform::Utf8ToCp1251(value);
        for (char& c : wire) {
            if (c == '\0') c = ' ';
        }
        const std::string head = "\r\n" + std::to_string(wire.size()) + "\r\n";

        const auto writeAll = [this](const std::string& bytes) {
            fdlink::WriteAll(*this, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<int>(bytes.size()));
        };

        Port->Purge();
        writeAll(head);
        writeAll(wire);
        const std::int64_t t0 = Clock->NowMs();

        fdlink::SkipToCR(*this, t0, kPutByteWaitMs, kPutLeadLimitMs, "Fail read SOP9.");
        fdlink::ExpectByte(*this, kLF, "SOP9", kPutByteWaitMs);
        std::string line;
        fdlink::ReadLineToCR(*this, line, t0, kPutByteWaitMs, kPutLineLimitMs,
                             "Fail read byte from packet. Timeout!", "Fail read data packet. Timeout!");
        fdlink::ExpectByte(*this, kLF, "EOP1", kPutByteWaitMs);

        if (line.compare(0, 2, "OK") != 0) throw EDeviceError(platform::Cp1251ToUtf8(line), fdrDeviceError);
        LastError = timeText;
        return true;
    } catch (const EDeviceError& e) {
        switch (e.Code) {
            case fdrDeviceError: LastError = "Device respond with error! [MD][PUT]\r\n" + std::string(e.what()); break;
            case fdrNoAnswer: LastError = "Communication error! [MD][PUT]\r\n" + std::string(e.what()); break;
            case fdrInternal: LastError = "Internal system error! [MD]:\r\n" + std::string(e.what()); break;
            default: LastError = "Unexpected system error! [MD]:\r\n" + std::string(e.what()); break;
        }
        return false;
    } catch (const std::exception& e) {
        LastError = "Unexpected system error! [MD]:\r\n" + std::string(e.what());
        return false;
    }
}

bool TFDComm::PutFileValue2(const std::string& path, const std::string& key, const std::string& value) {
    // Bank 2 is written only over a good bank 1, so the device always keeps
    // one whole copy.
    return PutFileValue(path, "1" + key, value) && PutFileValue(path, "2" + key, value);
}

bool TFDComm::ReadPayMap(std::vector<std::uint8_t>& map) {
    std::fill(map.begin(), map.end(), std::uint8_t{0});
    // The old form sets entry 0, which an empty map does not have.
    if (map.empty()) return fdlink::Fail(*this, "Empty payment-type map.");
    bool oldForm = false;
    if (!PayMapForm(*this, oldForm)) return false;
    const std::size_t n = map.size();

    if (oldForm) {
        map[0] = 255;  // not stored in this form
        for (std::size_t i = 1; i < n; ++i) {
            std::string value;
            if (!GetFileValue2("par", "PType" + std::to_string(i + 1), value)) return false;
            const std::int32_t type = platform::Int32Or0(platform::ParseMinus32, value);
            map[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(type) & 0xFF);
        }
        return true;
    }

    std::string text;
    if (!GetFileValue2("par", "paymap", text)) return false;
    if (text.empty()) text = "A9876543210";
    // The last byte is entry 0: reversed in Windows-1251, where each
    // character is one byte, so a letter outside ASCII shifts no entry.
    const std::string bytes = platform::Utf8ToCp1251(text);
    std::string digits(bytes.rbegin(), bytes.rend());
    if (digits.size() < n) digits.append(n - digits.size(), '0');
    for (std::size_t i = 0; i < n; ++i) {
        const int d = platform::HexDigitValue(digits[i]);
        map[i] = static_cast<std::uint8_t>(d < 0 ? 0 : d);
    }
    return true;
}

bool TFDComm::WritePayMap(const std::vector<std::uint8_t>& map) {
    // Entry 0 is never read here, so an empty map is written as one without
    // entries: nothing in the old form, "0" alone in the new one.
    bool oldForm = false;
    if (!PayMapForm(*this, oldForm)) return false;
    const std::size_t n = map.size();

    if (oldForm) {
        for (std::size_t i = 1; i < n; ++i) {
            if (!PutFileValue2("par", "PType" + std::to_string(i + 1), std::to_string(map[i]))) return false;
        }
        return true;
    }

    // One hexadecimal digit per entry, entry 0 always "0"; a value above 15
    // gives the first of its two digits.
    std::string text = "0";
    for (std::size_t i = 1; i < n; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(map[i]));
        text.push_back(buf[0]);
    }
    return PutFileValue2("par", "paymap", std::string(text.rbegin(), text.rend()));
}
