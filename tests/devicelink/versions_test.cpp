#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devicelink/Versions.h"

namespace {

struct CompareCase {
    const char* a;
    const char* b;
    int expected;
};

class CompareVersionsTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionsTable, GivesTheFirstNonZeroPartDifference) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << "A=" << c.a << " B=" << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    VersionPairs, CompareVersionsTable,
    ::testing::Values(
        CompareCase{"1.2.3.4", "1.2.4.0", 1},            // B newer in the third part
        CompareCase{"1.2.4.0", "1.2.3.9", -1},           // B older
        CompareCase{"1.2.3.4", "1.2.3.4", 0},            // equal
        CompareCase{"18.1810.0.0", "18.1902.5.1", 92},   // the difference itself, not its sign
        CompareCase{"1.2", "1.2.0.0", -2},               // A compares as 1, 2, 2, 2
        CompareCase{"1.2.0.0", "1.2", 2},
        CompareCase{"ab2.5c", "2.5", 0},                 // letters inside a part are skipped
        CompareCase{"v2.x5", "2.6", 1},
        CompareCase{"1.2.3.4.5", "1.2.3.4.9", 0},        // a fifth part is not compared
        CompareCase{"", "", 0},
        CompareCase{"", "3", 3},                         // an empty part counts as 0
        CompareCase{"1.99999999999", "1.5", 5},          // a part too large for 32 bits counts as 0
        CompareCase{"1.2147483648", "1.0", 0},
        CompareCase{"1.2147483647", "1.0", -2147483647},  // the largest part still counts
        CompareCase{"18.0", "18.1810.0.0", 1810},
        CompareCase{"007.1", "7.1", 0}));                 // leading zeros are plain numbers

TEST(GetMajorVersion, IsTheDigitsOfTheFirstPart) {
    EXPECT_EQ(GetMajorVersion("18.1902.5.1"), "18");
    EXPECT_EQ(GetMajorVersion("ab2.5c"), "2");
    EXPECT_EQ(GetMajorVersion("v1a2b3"), "123");  // no ".": all its digits
    EXPECT_EQ(GetMajorVersion(""), "");
    EXPECT_EQ(GetMajorVersion(".5"), "");
    const std::string v = "3.4";
    GetMajorVersion(v);
    EXPECT_EQ(v, "3.4");
}

TEST(ExtractVersionPart, ConsumesOnePartAndRepeatsTheLast) {
    std::string s = "1x.22.3";
    std::string part = "stale";
    ExtractVersionPart(s, part);
    EXPECT_EQ(part, "1");
    EXPECT_EQ(s, "22.3");
    ExtractVersionPart(s, part);
    EXPECT_EQ(part, "22");
    EXPECT_EQ(s, "3");
    ExtractVersionPart(s, part);
    EXPECT_EQ(part, "3");
    EXPECT_EQ(s, "3");  // no "." left: unchanged, the same digits again
    ExtractVersionPart(s, part);
    EXPECT_EQ(part, "3");
}

TEST(GetFileVersionString, IsTheProgramsOwnVersionForItsOwnFileOnly) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string v = GetFileVersionString(self);
    ASSERT_FALSE(v.empty());
    // A dotted version of numeric parts, as set in the build.
    EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << v;
    EXPECT_EQ(GetMajorVersion(v).empty(), false);
    EXPECT_EQ(GetFileVersionString("/proc/self/exe"), v);  // a link to it

    EXPECT_EQ(GetFileVersionString(""), "");
    EXPECT_EQ(GetFileVersionString("/nonexistent/dir/program"), "");
    const auto other = std::filesystem::temp_directory_path() / "fd_versions_test_other.bin";
    std::ofstream(other) << "no version here";
    EXPECT_EQ(GetFileVersionString(other.string()), "");
    std::filesystem::remove(other);
}

}  // namespace
