#pragma once
// A locale with a decimal comma for the length of one test, set the way the
// program sets the user's regional settings: as the C++ global locale, which
// also sets the C library's. Both are restored at the end of the scope.
//
// The test command generates bg_BG.UTF-8 and de_DE.UTF-8. Where neither
// exists the test is skipped, except under CI (the variable CI set), where
// a missing locale fails: a locale test that skips there guards nothing.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"bg_BG.UTF-8", "de_DE.UTF-8"}) {
            try {
                std::locale loc(name);
                if (std::use_facet<std::numpunct<char>>(loc).decimal_point() != ',') continue;
                savedC_ = std::setlocale(LC_ALL, nullptr);
                savedCpp_ = std::locale::global(loc);
                name_ = name;
                return;
            } catch (const std::runtime_error&) {
            }
        }
    }
    ~CommaLocale() {
        if (name_.empty()) return;
        std::locale::global(savedCpp_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Active() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }

    static bool UnderCi() {
        const char* ci = std::getenv("CI");
        return ci != nullptr && *ci != '\0';
    }

private:
    std::string name_;
    std::string savedC_;
    std::locale savedCpp_;
};

// Ends the test when the locale could not be set: a failure under CI, a skip
// elsewhere.
#define REQUIRE_COMMA_LOCALE(loc)                                                                \
    do {                                                                                         \
        if (!(loc).Active()) {                                                                   \
            if (CommaLocale::UnderCi()) FAIL() << "no locale with a decimal comma is installed"; \
            GTEST_SKIP() << "no locale with a decimal comma is installed";                       \
        }                                                                                        \
    } while (0)
