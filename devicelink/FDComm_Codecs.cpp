// Byte-buffer codecs: the device operations build every request and read
// every answer with these. They work on raw Windows-1251 bytes; only the
// *Utf8 variants convert at the edge.

#include <cstddef>

#include "devicelink/FDCommUnit.h"
#include "platform/Cp1251.h"

void TFDComm::ClearCmdBuffer(TCmdBuffer& buf) { buf.clear(); }

void TFDComm::AddByte(std::uint8_t b, TCmdBuffer& buf) { buf.push_back(b); }

void TFDComm::AddFixedText(const std::string& text, int width, TCmdBuffer& buf, bool encode) {
    if (width < 1) return;
    const std::size_t w = static_cast<std::size_t>(width);
    buf.reserve(buf.size() + w);
    for (std::size_t i = 0; i < w; ++i) {
        std::uint8_t c = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
        if (c == 0x00) {
            c = 0x20;  // a NUL would end the field early on the device side
        } else if (encode && c >= 0xC0) {
            c = static_cast<std::uint8_t>(c - 0x40);  // the device's code page
        }
        buf.push_back(c);
    }
}

void TFDComm::AddFixedTextUtf8(const std::string& utf8, int width, TCmdBuffer& buf, bool encode) {
    AddFixedText(platform::Utf8ToCp1251(utf8), width, buf, encode);
}

void TFDComm::AddNumber(std::uint32_t value, std::uint8_t size, TCmdBuffer& buf) {
    for (int k = static_cast<int>(size) - 1; k >= 0; --k) {
        // Shifting a 32-bit value by 32 or more is undefined; such bytes are 0.
        buf.push_back(k < 4 ? static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF) : 0);
    }
}

void TFDComm::AddBool16(bool flag, TCmdBuffer& buf) {
    const std::uint8_t b = flag ? 0xFF : 0x00;
    buf.push_back(b);
    buf.push_back(b);
}

void TFDComm::AddBuffer(const TCmdBuffer& src, TCmdBuffer& buf) {
    if (&src == &buf) {
        const TCmdBuffer copy = src;
        buf.insert(buf.end(), copy.begin(), copy.end());
        return;
    }
    buf.insert(buf.end(), src.begin(), src.end());
}

std::uint32_t TFDComm::BytesToLongBE(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
    return (static_cast<std::uint32_t>(b1) << 24) | (static_cast<std::uint32_t>(b2) << 16) |
           (static_cast<std::uint32_t>(b3) << 8) | static_cast<std::uint32_t>(b4);
}

std::uint32_t TFDComm::GetNumber(const TCmdBuffer& buf, int offset, int size) {
    // Answer fields are read only within the answer: a byte outside the
    // buffer counts as 0, whatever length check the caller made.
    std::uint32_t result = 0;
    for (int i = 0; i < size; ++i) {
        const long long p = static_cast<long long>(offset) + i;
        std::uint8_t b = 0;
        if (p >= 0 && static_cast<unsigned long long>(p) < buf.size()) b = buf[static_cast<std::size_t>(p)];
        result = (result << 8) | b;  // wraps in 32 bits, most significant first
    }
    return result;
}

void TFDComm::GetText(const TCmdBuffer& buf, int offset, int count, bool decode, std::string& s) {
    s.clear();
    for (int i = 0; i < count; ++i) {
        const long long p = static_cast<long long>(offset) + i;
        if (p < 0 || static_cast<unsigned long long>(p) >= buf.size()) continue;
        const std::uint8_t b = buf[static_cast<std::size_t>(p)];
        if (decode && b >= 0x80) {
            // Back from the device's code page; this path keeps even a
            // resulting 0x00.
            s.push_back(static_cast<char>(static_cast<std::uint8_t>(b + 0x40)));
        } else if (b != 0x00) {
            s.push_back(static_cast<char>(b));
        }
    }
}

std::string TFDComm::GetTextUtf8(const TCmdBuffer& buf, int offset, int count, bool decode) {
    std::string s;
    GetText(buf, offset, count, decode, s);
    return platform::Cp1251ToUtf8(s);
}

namespace {
// The positions walked by GetPrintable and GetHex: from offset to the end,
// at most maxCount of them when maxCount is above 0.
bool WalkRange(const TCmdBuffer& buf, int offset, int maxCount, std::size_t& from, std::size_t& to) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= buf.size()) return false;
    from = static_cast<std::size_t>(offset);
    to = buf.size();
    if (maxCount > 0 && static_cast<std::size_t>(maxCount) < to - from) to = from + static_cast<std::size_t>(maxCount);
    return true;
}
}  // namespace

void TFDComm::GetPrintable(const TCmdBuffer& buf, int offset, int maxCount, std::string& s) {
    s.clear();
    std::size_t from = 0, to = 0;
    if (!WalkRange(buf, offset, maxCount, from, to)) return;
    for (std::size_t p = from; p < to; ++p) {
        if (buf[p] >= 0x20) s.push_back(static_cast<char>(buf[p]));
    }
}

void TFDComm::GetHex(const TCmdBuffer& buf, int offset, int maxCount, std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    s.clear();
    std::size_t from = 0, to = 0;
    if (!WalkRange(buf, offset, maxCount, from, to)) return;
    for (std::size_t p = from; p < to; ++p) {
        s.push_back(digits[buf[p] >> 4]);
        s.push_back(digits[buf[p] & 0x0F]);
    }
}
