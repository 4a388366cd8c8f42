#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/FileBytes.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using platform::FileResult;

namespace {

std::size_t FilesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

// The bytes go out and come back exactly, NULs and line ends included, and
// a second write replaces the first as a whole.
TEST(FileBytes, WritesAndReadsBackEveryByte) {
    TempDir dir;
    const std::string path = dir / "data.bin";
    const std::string first(std::string("a\0b\r\n\xFF", 6) + std::string(70000, 'x'));
    ASSERT_TRUE(platform::WriteFileReplacing(path, first));
    ASSERT_TRUE(platform::WriteFileReplacing(path, std::string("short\0", 6)));
    std::string back = "kept ";
    ASSERT_TRUE(platform::ReadFileBytes(path, back));
    EXPECT_EQ(back, std::string("kept short\0", 11));  // appended to what the caller had
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

// Callers word their failure texts by the step that failed, so each failure
// must name the right one, with its errno, and leave no temporary file.
TEST(FileBytes, AFailureNamesItsStep) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        FileResult result;
        FileResult::Step step;
        int err;
    };
    std::string bytes;
    const Case cases[] = {
        {"read a missing file", platform::ReadFileBytes(dir / "absent", bytes), FileResult::Open, ENOENT},
        {"read a folder", platform::ReadFileBytes(dir / "folder", bytes), FileResult::Read, EISDIR},
        {"write to no name", platform::WriteFileReplacing("", "x"), FileResult::Create, ENOENT},
        {"write into a missing folder", platform::WriteFileReplacing(dir / "no/such/file", "x"), FileResult::Create,
         ENOENT},
        {"write over a folder", platform::WriteFileReplacing(dir / "folder", "x"), FileResult::Write, EISDIR},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.failed, c.step) << c.what;
        EXPECT_EQ(c.result.err, c.err) << c.what;
    }
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "temporary file left behind";
}
