// The answer decoders of the identity, state, counter and clock reads, over
// both protocols, against whatever the device sends.
//
// Input: one byte choosing the operation, one byte choosing the device type
// (0 to 7), then the wire script (FuzzSupport.h).
//
// Properties: a failure leaves a non-empty LastError; an unsupported type
// fails without a byte on the wire; the device type and class stay within
// their tables; dates read from "INFO KLEN" are real calendar dates; texts
// keep the device's bytes and respect their widths; the run is bounded.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

// Each field must fall in its calendar range, and the day of the week must be 1 to 7; the day
// table has no leap-year rule, so 29 February passes in any year.
bool ValidDate(const platform::LocalDateTime& d) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days[d.month - 1] && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 &&
           d.second >= 0 && d.second <= 59 && d.dayOfWeek >= 1 && d.dayOfWeek <= 7;
}

// The day of the week is not compared, so only the six date and time fields must be zero.
bool IsZero(const platform::LocalDateTime& d) {
    return d.year == 0 && d.month == 0 && d.day == 0 && d.hour == 0 && d.minute == 0 && d.second == 0;
}

// Within the 0 to 7 the input can choose, types 0 and 4 are the ones the per-type reads must turn
// away.
bool Served(std::uint8_t type) { return type == 1 || type == 2 || type == 3 || (type >= 5 && type <= 7); }

// A success passes unchecked; a failure must carry a text. typeMatters is set only for the reads
// that take the type as an argument: for an unserved type, those must fail with the exact message
// before writing anything.
void CheckFailure(ScriptedLink& s, bool ok, std::uint8_t type, bool typeMatters) {
    if (ok) return;
    FUZZ_CHECK(!s.link->LastError.empty(), "failure without a reason, type " + std::to_string(type));
    if (typeMatters && !Served(type)) {
        FUZZ_CHECK(s.link->LastError == "Unsupported device type!", s.link->LastError);
        FUZZ_CHECK(s.writes.empty(), "an unsupported device was sent a request");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two header bytes come before the wire script, so shorter inputs end at once.
    if (size < 2) return 0;
    // Both choices come from the remainder by 8; for example, data[0] = 0x0B gives op 3, and
    // data[1] = 0x0D gives type 5.
    const std::uint8_t op = data[0] % 8;
    const std::uint8_t type = data[1] % 8;
    ScriptedLink s(WireScript::Parse(data + 2, size - 2));
    TFDComm& link = *s.link;
    FUZZ_CHECK(s.Open(), link.LastError);
    // Case 0 replaces this with what the device reports; the other cases start from the fuzzed
    // type.
    link.DeviceType = type;
    link.FrameNo = 0;  // the first frame is number 1, as the seeds expect
    // Cleared so that any text found after a failure was written by the operation under test, not
    // by the open.
    link.LastError.clear();

    switch (op) {
        case 0: {
            const bool ok = link.ReadDeviceType();
            CheckFailure(s, ok, type, false);
            const std::uint8_t t = link.DeviceType;
            FUZZ_CHECK(t == 0 || t == 1 || t == 2 || t == 5 || t == 6 || t == 7, std::to_string(t));
            // A failed read must leave type 0, so a half-read answer cannot leave a type behind.
            if (!ok) FUZZ_CHECK(t == 0, std::to_string(t));
            FUZZ_CHECK(link.GetDeviceClass() <= 5, std::to_string(link.GetDeviceClass()));
            break;
        }
        case 1: {
            std::int32_t count = 12345;
            // Count and dates start from values no read should keep: a positive count needs real
            // dates, and any other successful count needs all-zero dates.
            platform::LocalDateTime first{2000, 1, 1, 1, 1, 1, 1}, last{2000, 1, 1, 1, 1, 1, 1};
            const bool ok = link.GetKlenInfo(count, first, last);
            CheckFailure(s, ok, type, false);
            if (ok && count > 0) {
                FUZZ_CHECK(ValidDate(first) && ValidDate(last), "an impossible KLEN date");
            } else if (ok) {
                FUZZ_CHECK(IsZero(first) && IsZero(last), "dates read for an empty KLEN");
            }
            break;
        }
        case 2: {
            std::string model = "stale";
            std::uint8_t len = 99;
            const bool ok = link.ReadDeviceInfo(type, model, len);
            CheckFailure(s, ok, type, true);
            // The round trip through Windows-1251 holds only if the model has no character outside
            // that code page.
            FUZZ_CHECK(platform::Cp1251ToUtf8(platform::Utf8ToCp1251(model)) == model, "model is not device bytes");
            // Checked whatever the outcome, so type 5 reports 48 characters even when the read
            // fails.
            if (type == 5) FUZZ_CHECK(len == 48, std::to_string(len));
            if (ok && type == 1) FUZZ_CHECK(len <= 0x80, std::to_string(len));
            if (ok && (type == 1 || type == 2 || type == 3)) {
                for (unsigned char c : platform::Utf8ToCp1251(model)) FUZZ_CHECK(c >= 0x20, "a control byte in the model");
            }
            break;
        }
        case 3: {
            std::int32_t count = 777;
            const bool ok = link.ReadDocumentCount(type, count);
            CheckFailure(s, ok, type, true);
            // For types 1 to 3 the count must fit in 16 bits, 0 to 65535.
            if (ok && (type == 1 || type == 2 || type == 3)) FUZZ_CHECK(count >= 0 && count <= 0xFFFF, std::to_string(count));
            break;
        }
        case 4: {
            TFD_FiscalState st;
            const bool ok = link.ReadFiscalState(type, st);
            CheckFailure(s, ok, type, true);
            // A value differs from itself only when it is NaN, so this rejects totals that are not
            // numbers.
            if (ok) FUZZ_CHECK(st.Total == st.Total && st.TotalVat == st.TotalVat, "a total that is not a number");
            break;
        }
        case 5: {
            TFD_JournalLine line;
            // Multiplying by 257 puts data[1] in both bytes; for example, 3 gives 0x0303 = 771,
            // and the line read must report that offset back.
            const std::uint16_t offset = static_cast<std::uint16_t>(data[1] * 257);
            const bool ok = link.ReadJournalLine(type, offset, line);
            if (!ok) {
                FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
                if (type != 1) FUZZ_CHECK(s.writes.empty(), "a journal line asked of a device without one");
            } else {
                // Only type 1 may succeed; every other type must fail without a byte on the wire.
                FUZZ_CHECK(type == 1, std::to_string(type));
                FUZZ_CHECK(line.Offset == offset, std::to_string(line.Offset));
                FUZZ_CHECK(platform::Utf8ToCp1251(line.Text).size() <= 255, "journal line over 255 characters");
            }
            break;
        }
        case 6: {
            const platform::LocalDateTime dt{2019, 2, 1, 10, 20, 30, 6};
            const bool ok = link.SetDateTime(type, dt);
            CheckFailure(s, ok, type, true);
            // For types 5 to 7, once a request went out, a failure must begin with the clock
            // message, not with another error.
            if (!ok && type >= 5 && type <= 7 && !s.writes.empty()) {
                FUZZ_CHECK(StartsWith(link.LastError, "Fail set device clock!\r\n"), link.LastError);
            }
            break;
        }
        case 7: {
            using Read = bool (TFDComm::*)(std::string&);
            // The seven text reads run in turn on the same link; each must give a reason when it
            // fails and return no NUL byte.
            const Read reads[] = {&TFDComm::ReadFDSerial,     &TFDComm::ReadFMNumber,   &TFDComm::ReadModemSerial,
                                  &TFDComm::ReadModemModel,   &TFDComm::ReadModemVersion, &TFDComm::ReadSimIMSI,
                                  &TFDComm::ReadSimICCID};
            for (Read r : reads) {
                std::string value;
                const bool ok = (link.*r)(value);
                CheckFailure(s, ok, type, false);
                const std::string raw = platform::Utf8ToCp1251(value);
                FUZZ_CHECK(raw.find('\0') == std::string::npos, Printable(raw));
            }
            break;
        }
    }
    // The clock set waits up to 60 s for readiness.
    s.CheckBounded(80000);
    Trace("op " + std::to_string(op) + ", " + std::to_string(s.writes.size()) + " writes, " +
          std::to_string(s.ElapsedMs()) + " ms: " + Printable(link.LastError));
    // The port is closed so the next input starts on a fresh link.
    link.ClosePort();
    return 0;
}
