#include "shell/RegionalSettings.h"

#include <locale>
#include <stdexcept>

bool ApplyUserRegionalSettings() {
    try {
        std::locale::global(std::locale(""));
        return true;
    } catch (const std::runtime_error&) {
        // setlocale refuses the same names: the C library keeps its locale too.
        return false;
    }
}
