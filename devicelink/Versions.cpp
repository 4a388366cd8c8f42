#include "devicelink/Versions.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/NumberText.h"

#ifndef FD_VERSION_STRING
#define FD_VERSION_STRING ""
#endif

void ExtractVersionPart(std::string& s, std::string& part) {
    part.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            s.erase(0, i + 1);
            return;
        }
        if (c >= '0' && c <= '9') part.push_back(c);
    }
    // No "." left: S stays as it is.
}

std::string GetMajorVersion(const std::string& version) {
    std::string copy = version;
    std::string part;
    ExtractVersionPart(copy, part);
    return part;
}

std::int32_t CompareVersions(const std::string& a, const std::string& b) {
    try {
        std::string ra = a;
        std::string rb = b;
        std::string pa;
        std::string pb;
        for (int step = 0; step < 4; ++step) {
            ExtractVersionPart(ra, pa);
            ExtractVersionPart(rb, pb);
            // A part holds digits only; empty or too large for 32 bits counts
            // as 0. Both parts are non-negative 32-bit values, so the
            // difference fits 32 bits.
            const std::int64_t d = static_cast<std::int64_t>(platform::Int32Or0(platform::ParseDigits32, pb)) -
                                   platform::Int32Or0(platform::ParseDigits32, pa);
            if (d != 0) return static_cast<std::int32_t>(d);
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

std::string GetFileVersionString(const std::string& fileName) {
    try {
        if (fileName.empty()) return "";
        std::error_code ec;
        // /proc/self/exe resolves to the running program's file, so any path
        // or link to it is recognised; everything else has no version here.
        const bool self = std::filesystem::equivalent(fileName, "/proc/self/exe", ec);
        if (ec || !self) return "";
        return FD_VERSION_STRING;
    } catch (const std::exception&) {
        return "";
    }
}
