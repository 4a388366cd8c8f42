/*
 * Formats a double for user messages: NaN and the infinities as fixed words, other values in
 * general form with at most 15 significant digits and the global locale's decimal point.
 */
#include "devicelink/UserNumber.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <system_error>

namespace fdlink {

std::string UserNumber(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s = ec == std::errc() ? std::string(buf, ptr) : std::string("?");
    char point = '.';
    try {
        // When the locale has no numpunct facet, use_facet throws and the point stays '.'; under a
        // locale with ',' 1.5 reads "1,5".
        point = std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
    } catch (...) {
    }
    for (char& c : s) {
        if (c == '.') c = point;
    }
    return s;
}

}  // namespace fdlink
