// The dotted-version routines over any version texts a device answers.
//
// Input: two texts separated by the first 0x00 byte.
//
// Properties: the comparison is antisymmetric and a text equals itself; the
// first part holds digits only; a part taken from a text shortens it or
// leaves it as it was (the walk always ends).

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "devicelink/Versions.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string a = input.substr(0, nul);
    const std::string b = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const std::int32_t ab = CompareVersions(a, b);
    const std::int32_t ba = CompareVersions(b, a);
    FUZZ_CHECK(ab == -ba, std::to_string(ab) + " / " + std::to_string(ba) + " for " + Printable(a) + " | " + Printable(b));
    FUZZ_CHECK(CompareVersions(a, a) == 0, Printable(a));

    for (const std::string& v : {a, b}) {
        const std::string major = GetMajorVersion(v);
        FUZZ_CHECK(major.find_first_not_of("0123456789") == std::string::npos, Printable(major));
        std::string rest = v;
        std::string part;
        for (int i = 0; i < 6; ++i) {
            const std::size_t before = rest.size();
            ExtractVersionPart(rest, part);
            FUZZ_CHECK(rest.size() <= before, Printable(rest));
            FUZZ_CHECK(part.size() <= before, Printable(part));
        }
    }
    return 0;
}
