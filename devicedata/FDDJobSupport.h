#pragma once
// Small helpers the device-data jobs, the journal reads and the device-data
// file share. Internal to this library: no consumer includes it.

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>

namespace fddjob {

// An integer in decimal, the same in every locale.
template <class T>
    requires std::is_integral_v<T>
std::string Dec(T value) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ptr);
}

// The low byte of a number, as a one-byte field keeps it (a negative number
// gives its two's complement byte).
inline std::uint8_t Low8(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// One progress step inside a loop over records or journal lines, or in the
// wait for a print: false when it raised (a cancel, above all), which ends
// only that loop; the job goes on with the lines or records so far.
template <class Step>
bool LoopStep(Step&& step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace fddjob
