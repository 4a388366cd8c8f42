// The device-file exchanges: the folder list, the value read through both
// banks, the value write with its own answer, and the payment-type map.
//
// Input: one byte choosing the operation and the map size, then the wire
// script (FuzzSupport.h).
//
// Properties: a failure leaves a non-empty LastError and an empty list; list
// entries never hold a line break; the PUT value goes out with its exact
// length and only after a confirmed command; bank 2 is written only after
// bank 1; the map has the size the caller gave it; the run is bounded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t op = data[0] % 5;
    const std::size_t mapSize = 1 + (data[0] / 5) % 11;
    ScriptedLink s(WireScript::Parse(data + 1, size - 1));
    TFDComm& link = *s.link;
    FUZZ_CHECK(s.Open(), link.LastError);

    switch (op) {
        case 0: {
            std::vector<std::string> list = {"stale"};
            const bool ok = link.ListFiles("/sd0/db0/", list, (data[0] & 0x80) != 0);
            if (!ok) {
                FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
                FUZZ_CHECK(list.empty(), "a list after a failure");
            }
            for (const std::string& e : list) FUZZ_CHECK(e.find_first_of("\r\n") == std::string::npos, Printable(e));
            break;
        }
        case 1: {
            std::string value = "stale";
            const bool ok = link.GetFileValue2("/fd0/4/oper", "7", value);
            if (!ok) FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
            // Bank 2 is asked only when bank 1 failed.
            FUZZ_CHECK(s.writes.size() == 1 || s.writes.size() == 2, std::to_string(s.writes.size()));
            if (s.writes.size() == 1) FUZZ_CHECK(ok, "bank 2 left out after a failed bank 1");
            FUZZ_CHECK(s.writes[0] == "\r\nGET /fd0/4/oper 17\r\n", Printable(s.writes[0]));
            if (s.writes.size() == 2) FUZZ_CHECK(s.writes[1] == "\r\nGET /fd0/4/oper 27\r\n", Printable(s.writes[1]));
            break;
        }
        case 2: {
            // A value with a NUL, a line break and Cyrillic text.
            const std::string value = std::string("oper,3,Иван\r\npass,1") + '\0' + "2\r\n";
            const std::string wire = [&] {
                std::string w = platform::Utf8ToCp1251(value);
                for (char& c : w) if (c == '\0') c = ' ';
                return w;
            }();
            const bool ok = link.PutFileValue2("/fd0/4/oper", "3", value);
            if (!ok) FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
            // Per bank: the command, and only when it was confirmed, the head
            // and the value.
            std::size_t i = 0;
            int banks = 0;
            while (i < s.writes.size()) {
                ++banks;
                FUZZ_CHECK(s.writes[i] == "\r\nPUT /fd0/4/oper " + std::to_string(banks) + "3\r\n", Printable(s.writes[i]));
                ++i;
                if (i < s.writes.size() && !StartsWith(s.writes[i], "\r\nPUT ")) {
                    FUZZ_CHECK(s.writes[i] == "\r\n" + std::to_string(wire.size()) + "\r\n", Printable(s.writes[i]));
                    FUZZ_CHECK(i + 1 < s.writes.size() && s.writes[i + 1] == wire, "the value did not follow its head");
                    i += 2;
                }
            }
            FUZZ_CHECK(banks >= 1 && banks <= 2, std::to_string(banks));
            if (ok) FUZZ_CHECK(banks == 2 && s.writes.size() == 6, std::to_string(s.writes.size()));
            break;
        }
        case 3: {
            std::vector<std::uint8_t> map(mapSize, 0xEE);
            const bool ok = link.ReadPayMap(map);
            FUZZ_CHECK(map.size() == mapSize, "the map changed its size");
            if (!ok) FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
            break;
        }
        case 4: {
            std::vector<std::uint8_t> map(mapSize);
            for (std::size_t i = 0; i < mapSize; ++i) map[i] = static_cast<std::uint8_t>(i * 23);
            const bool ok = link.WritePayMap(map);
            if (!ok) FUZZ_CHECK(!link.LastError.empty(), "failure without a reason");
            break;
        }
    }
    s.CheckBounded(10000);
    Trace("op " + std::to_string(op) + ", " + std::to_string(s.writes.size()) + " writes, " +
          std::to_string(s.ElapsedMs()) + " ms: " + Printable(link.LastError));
    link.ClosePort();
    return 0;
}
