#include "platform/Cp1251.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

// Code points of the bytes 0x80..0xFF. 0x98 has no character in
// Windows-1251; it is given U+0098 so that every byte survives a round trip.
constexpr std::array<std::uint16_t, 128> kUpper = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я, contiguous
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// UTF-8 form of each upper byte: length, then up to three bytes.
struct Utf8Form {
    std::uint8_t len;
    char bytes[3];
};

constexpr std::array<Utf8Form, 128> MakeForward() {
    std::array<Utf8Form, 128> t{};
    for (int i = 0; i < 128; ++i) {
        unsigned cp = kUpper[i];
        if (cp < 0x800) {
            t[i].len = 2;
            t[i].bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
            t[i].bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            t[i].len = 3;
            t[i].bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
            t[i].bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t[i].bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return t;
}

constexpr std::array<Utf8Form, 128> kForward = MakeForward();

// Reverse map for the Basic Multilingual Plane: code point -> byte, 0 where
// the character has no Windows-1251 form (no code point above 0x7F maps to
// 0x00, so 0 is free as the marker). Built once, 64 KiB.
struct ReverseMap {
    std::array<std::uint8_t, 0x10000> byCodePoint{};
    ReverseMap() {
        for (int i = 0; i < 128; ++i) byCodePoint[kUpper[i]] = static_cast<std::uint8_t>(0x80 + i);
    }
};

const std::array<std::uint8_t, 0x10000>& ReverseTable() {
    static const ReverseMap map;
    return map.byCodePoint;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        // Copy a run of ASCII in one go; most device text is ASCII.
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
        if (p != run) out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const Utf8Form& f = kForward[static_cast<unsigned char>(*p) - 0x80];
        out.append(f.bytes, f.len);
        ++p;
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    const auto& rev = ReverseTable();
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        // Decode one sequence, rejecting overlong forms, surrogates and code
        // points beyond U+10FFFF. A malformed sequence costs one '?' for the
        // bytes that were consumed before it went wrong.
        int need;
        std::uint32_t cp;
        std::uint32_t min;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1; cp = c & 0x1F; min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2; cp = c & 0x0F; min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3; cp = c & 0x07; min = 0x10000;
        } else {
            out.push_back('?');
            ++p;
            continue;
        }
        const unsigned char* q = p + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++q) {
            if (q >= end || (*q & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*q & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            p = q;  // resume at the byte that broke the sequence
            continue;
        }
        p = q;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0xFFFF) {
            out.push_back('?');
            continue;
        }
        std::uint8_t b = rev[cp];
        out.push_back(b ? static_cast<char>(b) : '?');
    }
    return out;
}

}  // namespace platform
