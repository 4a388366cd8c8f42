/*
 * Tests the serial-port listing. NaturalLess orders strings so that digit runs compare by value.
 * PortsFolder picks the per-user folder of port links from XDG_CONFIG_HOME or HOME.
 * ListSerialPorts and ListSerialPortsIn merge the links found there with serial devices found
 * under a class folder into one naturally ordered list of PortEntry values. Tests that touch the
 * ports folder first point XDG_CONFIG_HOME at a fresh temp dir through ScopedEnv, so the test
 * creates the folder itself and its entries can be told apart from the machine's own devices by
 * path prefix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PortList.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using platform::ListSerialPorts;
using platform::NaturalLess;
using platform::PortEntry;
using platform::PortsFolder;

namespace {

// Keeps the entries whose path begins with folder, since rfind at position 0 is a prefix test; the
// full list also holds whatever real devices the machine has.
std::vector<PortEntry> FromFolder(const std::vector<PortEntry>& all, const std::string& folder) {
    std::vector<PortEntry> r;
    for (const auto& p : all)
        if (p.path.rfind(folder, 0) == 0) r.push_back(p);
    return r;
}

}  // namespace

// Each case compares a with b, and digit runs are weighed as numbers, so ttyUSB2 < ttyUSB10
// although '1' < '2' as text. The twenty-one-digit run is larger than any 64-bit integer, so
// NaturalLess must compare runs without converting them to one; sim007 < sim8 shows that leading
// zeros don't make a run bigger.
TEST(NaturalLess, ComparesDigitRunsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"ttyUSB2", "ttyUSB10", true},
        {"ttyUSB10", "ttyUSB2", false},
        {"ttyS9", "ttyS10", true},
        {"ttyACM0", "ttyUSB0", true},  // text decides where the text differs
        {"ttyUSB", "ttyUSB0", true},   // a prefix sorts first
        {"ttyUSB0", "ttyUSB", false},
        {"a1b2", "a1b10", true},
        {"a99999999999999999999", "a100000000000000000000", true},  // no overflow
        {"sim007", "sim8", true},
        {"x", "x", false},
        {"", "a", true},
        {"a", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// std::sort needs a strict weak order, so for a01 against a1, which are equal as numbers,
// NaturalLess must still pick exactly one direction, and nothing may be less than itself.
TEST(NaturalLess, IsAStrictOrderEvenWithLeadingZeros) {
    // "a01" and "a1" are the same number; exactly one of them must come first.
    EXPECT_NE(NaturalLess("a01", "a1"), NaturalLess("a1", "a01"));
    EXPECT_FALSE(NaturalLess("a1", "a1"));
    std::vector<std::string> v = {"port10", "port1", "port01", "port2", "Port3", "port001"};
    std::sort(v.begin(), v.end(), NaturalLess);
    // Sortedness is checked pairwise: no element may be less than the one before it. Port3, with
    // its capital, is only checked for that and not for a particular place.
    for (std::size_t i = 1; i < v.size(); ++i) EXPECT_FALSE(NaturalLess(v[i], v[i - 1])) << i;
    // Index of s in the sorted vector, used to compare positions.
    auto at = [&](const char* s) { return std::find(v.begin(), v.end(), s) - v.begin(); };
    EXPECT_LT(at("port2"), at("port10"));
    EXPECT_LT(at("port1"), at("port2"));
}

// The folder ends in a slash so that callers can append a link name directly, as the tests below
// do with folder + "fdsim10".
TEST(PortsFolder, FollowsXdgConfigHomeOrHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(PortsFolder(), "/tmp/cfg/fdservice/ports/");
    }
    {
        // With XDG_CONFIG_HOME given nullptr, the HOME fallback <HOME>/.config/fdservice/ports/ is
        // expected.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", "/home/op");
        EXPECT_EQ(PortsFolder(), "/home/op/.config/fdservice/ports/");
    }
    {
        // A relative XDG_CONFIG_HOME is not a valid setting.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
        ScopedEnv home("HOME", "/home/op");
        EXPECT_EQ(PortsFolder(), "/home/op/.config/fdservice/ports/");
    }
}

TEST(ListSerialPorts, TakesTheLinksOfThePortsFolderInNaturalOrder) {
    TempDir tmp;
    // Points the ports folder into a fresh temp dir so that the links made below are the only ones
    // in it.
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
    const std::string folder = PortsFolder();
    fs::create_directories(folder);
    fs::create_symlink("/dev/null", folder + "fdsim10");
    fs::create_symlink("/dev/null", folder + "fdsim2");
    // A link whose target is missing is still expected in the list, which is why the count below
    // is 3.
    fs::create_symlink("/dev/pts/does-not-exist", folder + "fdsim1");  // target gone
    std::ofstream(folder + "notes.txt") << "not a port";                // no link: ignored
    fs::create_directory(folder + "subdir");                             // no link: ignored

    const auto all = ListSerialPorts();
    const auto mine = FromFolder(all, folder);
    // ASSERT rather than EXPECT, so that mine[0..2] are never read when fewer entries came back.
    ASSERT_EQ(mine.size(), 3u);
    // Natural order by caption gives fdsim1, fdsim2, fdsim10, where plain string order would put
    // fdsim10 second.
    EXPECT_EQ(mine[0].caption, "fdsim1");
    EXPECT_EQ(mine[1].caption, "fdsim2");
    EXPECT_EQ(mine[2].caption, "fdsim10");
    // The link itself is the path to open, not its target of the moment.
    EXPECT_EQ(mine[1].path, folder + "fdsim2");

    // The whole list, real devices included, must be in natural order, so the folder's links are
    // merged among the devices rather than appended.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_FALSE(NaturalLess(all[i].caption, all[i - 1].caption))
            << all[i - 1].caption << " before " << all[i].caption;
}

TEST(ListSerialPorts, AMissingPortsFolderGivesNoEntries) {
    TempDir tmp;
    // The ports folder resolves under a path that was never created.
    ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.path() + "/nothing-here").c_str());
    std::vector<PortEntry> all;
    // A missing folder must not throw; it just contributes nothing.
    ASSERT_NO_THROW(all = ListSerialPorts());
    EXPECT_TRUE(FromFolder(all, PortsFolder()).empty());
}

TEST(ListSerialPorts, SysfsEntriesAreRealSerialDevices) {
    TempDir tmp;
    // With XDG_CONFIG_HOME on an empty temp dir no ports folder exists, so every entry here comes
    // from the system's own device list.
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
    for (const auto& p : ListSerialPorts()) {
        // Device entries are opened as /dev/<caption>, and their captions must carry one of the
        // listed serial prefixes.
        EXPECT_EQ(p.path, "/dev/" + p.caption);
        const bool known = p.caption.rfind("ttyUSB", 0) == 0 || p.caption.rfind("ttyACM", 0) == 0 ||
                           p.caption.rfind("ttyAMA", 0) == 0 || p.caption.rfind("rfcomm", 0) == 0 ||
                           p.caption.rfind("ttyS", 0) == 0;
        EXPECT_TRUE(known) << p.caption;
        // A ttyS port whose type file can be read must not have type 0, meaning no chip behind it;
        // an unreadable type file skips the check.
        if (p.caption.rfind("ttyS", 0) == 0) {
            std::ifstream type("/sys/class/tty/" + p.caption + "/type");
            std::string t;
            if (type >> t) {
                EXPECT_NE(t, "0") << p.caption << " has no UART";
            }
        }
    }
}

TEST(ListSerialPorts, PicksSerialDevicesFromAPreparedSysfsTree) {
    TempDir sys;
    TempDir cfg;
    ScopedEnv xdg("XDG_CONFIG_HOME", cfg.path().c_str());
    // Creates sys/<name> as a directory and returns its path, so that file() can place a type file
    // inside it.
    auto node = [&](const std::string& name) {
        fs::create_directories(sys.path() + "/" + name);
        return sys.path() + "/" + name;
    };
    auto file = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    // Folder names alone pick ttyUSB, ttyACM, ttyAMA and rfcomm, while tty1, console and ptmx must
    // be dropped; a ttyS is kept only with a non-zero type or with device/resources.
    node("ttyUSB10");
    node("ttyUSB2");
    node("ttyACM0");
    node("ttyAMA0");
    node("rfcomm0");
    node("tty1");      // virtual console
    node("console");
    node("ptmx");
    file(node("ttyS0") + "/type", "4\n");   // a detected 16550A
    file(node("ttyS1") + "/type", "0\n");   // a placeholder with no chip behind it
    node("ttyS2");                           // no type, no resources: not real
    fs::create_directories(node("ttyS3") + "/device");
    file(sys.path() + "/ttyS3/device/resources", "io 0x2f8-0x2ff\n");  // described by firmware

    std::vector<std::string> captions;
    for (const auto& p : platform::ListSerialPortsIn(sys.path())) {
        EXPECT_EQ(p.path, "/dev/" + p.caption);
        captions.push_back(p.caption);
    }
    // In natural order rfcomm0 sorts first by its letters and ttyUSB2 comes before ttyUSB10; ttyS1
    // and ttyS2 are absent.
    const std::vector<std::string> expected = {"rfcomm0", "ttyACM0", "ttyAMA0", "ttyS0",
                                               "ttyS3",   "ttyUSB2", "ttyUSB10"};
    EXPECT_EQ(captions, expected);
}

// An unreadable sysfs folder is reported, but the ports folder is still
// read: a virtual port stays usable.
TEST(ListSerialPorts, AnUnreadableSysfsFolderIsReportedAfterThePortsFolder) {
    TempDir tmp;
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
    const std::string folder = PortsFolder();
    fs::create_directories(folder);
    fs::create_symlink("/dev/null", folder + "fdsim3");

    // Seeded with a value so the test can see that a failed read overwrites it.
    std::string error = "stale";
    const auto all = platform::ListSerialPortsIn(tmp.path() + "/no-such-class", &error);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].caption, "fdsim3");
    EXPECT_EQ(all[0].path, folder + "fdsim3");
    // The message names the folder and appends the system error text, ending with a period.
    EXPECT_EQ(error, "Cannot read the list of serial ports from " + tmp.path() +
                         "/no-such-class: No such file or directory.");

    // Read without failure: the error is emptied.
    TempDir sys;
    // The same error string is reused for a read of a readable, empty folder.
    platform::ListSerialPortsIn(sys.path(), &error);
    EXPECT_EQ(error, "");
}
