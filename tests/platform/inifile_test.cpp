/*
 * Tests the INI store. It is built in memory with WriteString, and values are read back by section
 * and key regardless of case. Loose text with comments, mixed line ends, stray and keyless lines
 * and repeated headers is parsed. Files are saved as Windows-1251 with CRLF lines. Each disk test
 * uses a fresh temporary folder and checks that a save replaces the target whole, keeps its
 * permissions and leaves no temporary file. A save that fails must throw and leave the old
 * contents as they were.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

// Reads the whole file in binary mode, so CR bytes and Windows-1251 bytes are compared exactly as
// stored.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the test goes on.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Counts the folder's entries; the disk tests expect only the target, so a leftover temporary file
// shows as a second entry.
std::size_t FilesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(IniFile, WritesSectionsAndKeysInOrderWithCrLfAndABlankLineAfterEach) {
    IniFile ini;
    ini.WriteString("DeviceInfo", "FD_Model", "DP-05");
    ini.WriteString("DeviceInfo", "FD_Serial", "DT123456");
    ini.WriteString("Cashiers", "NameLength", "24");
    ini.WriteString("Cashiers", "0", "1|Иван|0000");
    ini.WriteString("deviceinfo", "fd_model", "DP-25");  // replaces in place, keeps the first spelling
    EXPECT_EQ(ini.SaveToString(),
              "[DeviceInfo]\r\nFD_Model=DP-25\r\nFD_Serial=DT123456\r\n\r\n"
              "[Cashiers]\r\nNameLength=24\r\n0=1|Иван|0000\r\n\r\n");
    // Sections and keys come back in the order of their first write with their first spelling, and
    // Keys finds a section by a differently cased name.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"DeviceInfo", "Cashiers"}));
    EXPECT_EQ(ini.Keys("CASHIERS"), (std::vector<std::string>{"NameLength", "0"}));

    IniFile empty;
    // An empty store saves as an empty string, not as a blank line.
    EXPECT_EQ(empty.SaveToString(), "");
}

TEST(IniFile, ReadsTheClassicFormat) {
    // The text mixes LF, CRLF and a lone CR. It puts a key before any header, pads names and
    // values with spaces and tabs, and repeats a header in another case.
    const std::string text =
        "stray=before any section\n"
        "; a comment\r\n"
        "[ DeviceInfo ]\r\n"
        "  FD_Model = DP-05  \r\n"
        "\tGPRS_Serial=\r\n"
        "\r\n"
        "FD_MFM=a=b\r"          // a lone CR ends a line too
        "keyless line\n"
        "[Cashiers]\n"
        "[cashiers]\n"          // a repeat: the first occurrence counts
        "0=hidden\n";
    IniFile ini;
    ini.LoadFromString(text);
    // Lookup ignores case, and the spaces around the header name, the key and the value have been
    // trimmed away.
    EXPECT_EQ(ini.ReadString("deviceinfo", "fd_model", "x"), "DP-05");
    EXPECT_TRUE(ini.ValueExists("DeviceInfo", "GPRS_Serial"));
    EXPECT_EQ(ini.ReadString("DeviceInfo", "GPRS_Serial", "x"), "");
    EXPECT_EQ(ini.ReadString("DeviceInfo", "FD_MFM", ""), "a=b");  // split at the first '='
    EXPECT_EQ(ini.ReadString("DeviceInfo", "missing", "dflt"), "dflt");
    // The line before any header belongs to no section, so neither an unknown section nor
    // DeviceInfo sees it.
    EXPECT_EQ(ini.ReadString("Nowhere", "stray", "dflt"), "dflt");
    EXPECT_FALSE(ini.ValueExists("DeviceInfo", "stray"));

    // A header with no lines under it does not make a section exist, and a
    // repeated header does not bring the hidden lines into view.
    EXPECT_FALSE(ini.SectionExists("Cashiers"));
    EXPECT_EQ(ini.ReadString("Cashiers", "0", "none"), "none");
    EXPECT_TRUE(ini.SectionExists("DEVICEINFO"));
    // Keys lists only the key lines, in file order; the comment, blank and keyless lines are not
    // keys.
    EXPECT_EQ(ini.Keys("DeviceInfo"), (std::vector<std::string>{"FD_Model", "GPRS_Serial", "FD_MFM"}));

    // The keyless line is kept and written back.
    EXPECT_NE(ini.SaveToString().find("\r\nkeyless line\r\n"), std::string::npos);
}

TEST(IniFile, ANulByteEndsTheText) {
    IniFile ini;
    // The 16-byte string holds a NUL right after the first key line.
    ini.LoadFromString(std::string("[S]\r\na=1\r\n\0b=2\r\n", 16));
    EXPECT_TRUE(ini.ValueExists("S", "a"));
    EXPECT_FALSE(ini.ValueExists("S", "b"));
}

TEST(IniFile, RoundTripsThroughText) {
    IniFile a;
    a.WriteString("Plues", "Version", "1");
    // A hundred Cyrillic values and an empty value must survive save and load exactly, so the
    // second save equals the first.
    for (int i = 0; i < 100; ++i) a.WriteString("Plues", std::to_string(i), "Стока " + std::to_string(i) + "|1.00");
    a.WriteString("Empty", "k", "");
    IniFile b;
    b.LoadFromString(a.SaveToString());
    EXPECT_EQ(b.SaveToString(), a.SaveToString());
    EXPECT_EQ(b.ReadString("plues", "57", ""), "Стока 57|1.00");
}

TEST(IniFile, LineBreaksAndNulsInsideValuesCannotBreakTheFile) {
    IniFile a;
    // Written raw, this value would start a forged header and key. The checks below show that each
    // CR, LF and NUL comes back as one space, so CRLF turns into two spaces. The later real
    // FD_Serial keeps its value.
    a.WriteString("DeviceInfo", "FD_Model", "evil\r\n[DeviceInfo]\r\nFD_Serial=forged");
    a.WriteString("DeviceInfo", "FD_Serial", "real");
    a.WriteString("DeviceInfo", "SIM_ICC", std::string("89\0tail", 7));
    a.WriteString("Other", "k", "v");
    IniFile b;
    b.LoadFromString(a.SaveToString());
    EXPECT_EQ(b.ReadString("DeviceInfo", "FD_Serial", ""), "real");
    EXPECT_EQ(b.ReadString("DeviceInfo", "FD_Model", ""), "evil  [DeviceInfo]  FD_Serial=forged");
    EXPECT_EQ(b.ReadString("DeviceInfo", "SIM_ICC", ""), "89 tail");
    EXPECT_EQ(b.ReadString("Other", "k", ""), "v");  // nothing after the NUL was lost
}

TEST(IniFile, EraseSectionAndClear) {
    IniFile ini;
    ini.WriteString("A", "1", "x");
    ini.WriteString("B", "1", "y");
    ini.WriteString("C", "1", "z");
    // The erase is given a differently cased name; the section after it must still be found, and
    // the remaining order is kept.
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("C", "1", ""), "z");  // later sections still found
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "C"}));
    ini.Clear();
    EXPECT_TRUE(ini.Sections().empty());
    EXPECT_EQ(ini.SaveToString(), "");
}

TEST(IniFile, ManyKeysLoadAndLookUpQuickly) {
    // 40001 entries is the largest section the device-data file holds; with
    // a linear search per key this would take minutes under the sanitizers.
    std::string text = "[Customers]\r\n";
    for (int i = 0; i < 40001; ++i) text += std::to_string(i) + "=customer " + std::to_string(i) + "\r\n";
    IniFile ini;
    ini.LoadFromString(text);
    for (int i = 0; i < 40001; ++i)
        ASSERT_EQ(ini.ReadString("customers", std::to_string(i), ""), "customer " + std::to_string(i));
}

TEST(IniFileOnDisk, SavesWindows1251WithCrLfAndLoadsItBack) {
    TempDir dir;
    const std::string path = dir / "data.ini";
    IniFile a;
    a.WriteString("Departments", "0", "1|Хляб|0");
    a.SaveToFile(path);
    // Each Cyrillic letter is stored as one Windows-1251 byte, and the file's layout is the same
    // as the in-memory save text.
    EXPECT_EQ(FileBytes(path), "[Departments]\r\n0=1|\xD5\xEB\xFF\xE1|0\r\n\r\n");

    IniFile b;
    b.LoadFromFile(path);
    EXPECT_EQ(b.ReadString("DEPARTMENTS", "0", ""), "1|Хляб|0");
    EXPECT_EQ(FilesIn(dir.path()), 1u);  // no temporary file left behind
}

TEST(IniFileOnDisk, ReplacesAnExistingFileAndKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "data.ini";
    WriteBytes(path, "[Old]\r\nk=v\r\n\r\n");
    // A mode unlike the usual default shows whether the save kept the old file's permission bits
    // or made new ones.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    IniFile a;
    a.WriteString("New", "k", "w");
    a.SaveToFile(path);
    EXPECT_EQ(FileBytes(path), "[New]\r\nk=w\r\n\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFileOnDisk, MissingFileFailsWithItsName) {
    TempDir dir;
    IniFile ini;
    // The runtime_error text must contain the missing file's name.
    try {
        ini.LoadFromFile(dir / "absent.ini");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("absent.ini"), std::string::npos) << e.what();
    }
}

TEST(IniFileOnDisk, AFailedSaveLeavesTheOldFileAsItWas) {
    const std::string oldBytes = "[Keep]\r\nk=v\r\n\r\n";
    IniFile big;
    // 2000 keys with 40-byte values give tens of kilobytes, far over the 4096-byte file-size limit
    // set below.
    for (int i = 0; i < 2000; ++i) big.WriteString("Plues", std::to_string(i), std::string(40, 'x'));

    {
        // The disk fills up part-way through the write.
        TempDir dir;
        const std::string path = dir / "data.ini";
        WriteBytes(path, oldBytes);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // SIGXFSZ is ignored, so going over the limit makes the write fail instead of ending the
        // process; the old handler and limit are saved for restoring.
        auto prevHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered, so the test can raise it back without privileges.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            big.SaveToFile(path);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        // Restored before the checks, so the reads below and the later cases work under the old
        // limit.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, prevHandler);
        EXPECT_NE(message.find(path), std::string::npos) << "no error naming the file: " << message;
        // The target still holds its old bytes, though the write failed part way through.
        EXPECT_EQ(FileBytes(path), oldBytes);
        EXPECT_EQ(FilesIn(dir.path()), 1u) << "temporary file left behind";
    }
    {
        // The name is taken by a folder: the final step fails.
        TempDir dir;
        const std::string path = dir / "data.ini";
        fs::create_directory(path);
        // The file inside makes the folder non-empty and lets the test see that nothing in it
        // changed.
        WriteBytes(path + "/inside", oldBytes);
        EXPECT_THROW(big.SaveToFile(path), std::runtime_error);
        EXPECT_EQ(FileBytes(path + "/inside"), oldBytes);
        EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
    if (geteuid() != 0) {
        // A folder the user may not write to (the superuser passes this check).
        TempDir dir;
        const std::string path = dir / "data.ini";
        WriteBytes(path, oldBytes);
        // Read and execute only: the old file stays readable, but no new entry can be made in the
        // folder.
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        EXPECT_THROW(big.SaveToFile(path), std::runtime_error);
        EXPECT_EQ(FileBytes(path), oldBytes);
    }
    {
        // A folder that does not exist.
        TempDir dir;
        // Saving into a folder that does not exist throws.
        EXPECT_THROW(big.SaveToFile(dir / "no/such/folder/data.ini"), std::runtime_error);
    }
}
