#pragma once
// Small values and forms several suites compare against.

#include <string>

#include "platform/Clock.h"

// Bytes as upper-case hexadecimal pairs separated by blanks ("AA 55 00"),
// so a failed comparison shows the frame as the protocol writes it.
inline std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The date-time the clock tests set and read: Friday 1 February 2019,
// 10:20:30.
inline platform::LocalDateTime Feb1st2019() {
    platform::LocalDateTime dt;
    dt.year = 2019;
    dt.month = 2;
    dt.day = 1;
    dt.hour = 10;
    dt.minute = 20;
    dt.second = 30;
    dt.dayOfWeek = 6;  // Friday
    return dt;
}
