// The serial link of TFDComm against an in-memory port on a fake clock:
// opening, the timed byte and block reads and the frame write.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "platform/PortList.h"
#include "support/FakeClock.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedPort.h"
#include "support/TempDir.h"

namespace {

// Fixture that gives each test a link over a ScriptedPort driven by the fixture's FakeClock, so
// every timed read and sleep moves fake time and tests can assert exact elapsed milliseconds.
class SerialLink : public ::testing::Test {
protected:
    SerialLink() {
        auto p = std::make_unique<ScriptedPort>(clock);
        // The raw pointer must be taken before the move, since after it p is empty; it stays valid
        // only while link holds the port.
        port = p.get();
        link = std::make_unique<TFDComm>("", 0, std::move(p), &clock);
    }
    // Fake milliseconds since the fixture was built; tests that open the port first rely on
    // OpenPort taking no fake time.
    std::int64_t Elapsed() { return clock.NowMs() - start; }

    FakeClock clock;
    ScriptedPort* port = nullptr;  // owned by the link
    std::unique_ptr<TFDComm> link;
    // Declared after clock, so the clock is already constructed when this initializer reads it;
    // moving this member above clock would read an unbuilt object.
    std::int64_t start = clock.NowMs();
};

TEST_F(SerialLink, ConstructionState) {
    // The path and speed index passed in are only stored; construction does not open the port.
    TFDComm a("/dev/ttyUSB0", 2, std::make_unique<ScriptedPort>(clock), &clock);
    EXPECT_EQ(a.PortNumber, "/dev/ttyUSB0");
    EXPECT_EQ(a.SpeedIndex, 2);
    EXPECT_EQ(a.LogicalNumber, 0);
    EXPECT_EQ(a.DeviceType, 0);
    EXPECT_EQ(a.DeviceErrorCode, 0);
    EXPECT_TRUE(a.LastError.empty());
    EXPECT_FALSE(a.Port->IsOpen());
    EXPECT_EQ(a.Clock, &clock);

    // The first frame number is drawn from 0..199, seeded from the clock.
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) {
        // Advancing the clock between constructions changes the seed, so the 200 links draw varied
        // frame numbers; more than 50 distinct values is a loose check of spread, not of an exact
        // sequence.
        clock.Advance(7919);
        TFDComm l("", 0, std::make_unique<ScriptedPort>(clock), &clock);
        EXPECT_LT(l.FrameNo, 200);
        seen.insert(l.FrameNo);
    }
    EXPECT_GT(seen.size(), 50u);
}

TEST_F(SerialLink, DefaultsToTheSystemClockAndARealPort) {
    TFDComm l("", 0);
    ASSERT_NE(l.Port, nullptr);
    EXPECT_EQ(l.Clock, &platform::SystemClock());
    EXPECT_FALSE(l.Port->IsOpen());
}

TEST_F(SerialLink, OpenPortArgumentFailures) {
    struct Case {
        const char* path;
        int speed;
        const char* message;
    };
    // The speed is checked before the path: an empty path with speed 0 reports the speed, and only
    // speeds 1 to 3 get as far as the path check.
    const Case cases[] = {
        {"", 0, "Undefined PORT speed."},
        {"", 4, "Undefined PORT speed."},
        {"/dev/ttyS9", 0, "Undefined PORT speed."},
        {"/dev/ttyS9", 255, "Undefined PORT speed."},
        {"", 1, "Undefined PORT number."},
        {"", 3, "Undefined PORT number."},
    };
    for (const Case& c : cases) {
        // Cleared so each comparison sees only the message from this call.
        link->LastError.clear();
        EXPECT_FALSE(link->OpenPort(c.path, static_cast<std::uint8_t>(c.speed))) << c.message;
        // The name is still the one held before: none yet.
        EXPECT_EQ(link->LastError, std::string("Communication error!\r\nUnable to open: \r\n") + c.message);
        // No case reaches the port, so every argument failure is caught before Open.
        EXPECT_EQ(port->OpenCount(), 0);
    }

    // After an open the previous name is shown, and the open port is closed.
    ASSERT_TRUE(link->OpenPort("/dev/pts/7", 1));
    // A failed open also closes the port that was open, and the message still names the previous
    // path rather than the empty one given.
    EXPECT_FALSE(link->OpenPort("", 2));
    EXPECT_EQ(link->LastError, "Communication error!\r\nUnable to open: /dev/pts/7\r\nUndefined PORT number.");
    EXPECT_FALSE(port->IsOpen());
    // A new path with a bad speed is not taken up either: the message names the last path that
    // opened.
    EXPECT_FALSE(link->OpenPort("/dev/pts/8", 9));
    EXPECT_EQ(link->LastError, "Communication error!\r\nUnable to open: /dev/pts/7\r\nUndefined PORT speed.");
}

TEST_F(SerialLink, OpenPortFailureOfThePortNamesThePathAndTheReason) {
    // Makes the port's Open fail with this text; the link puts it after the path in LastError.
    port->OpenFailure = "Permission denied: /dev/ttyUSB0 (add the user to the dialout group)";
    EXPECT_FALSE(link->OpenPort("/dev/ttyUSB0", 3));
    EXPECT_EQ(link->LastError,
              "Communication error!\r\nUnable to open: /dev/ttyUSB0\r\n"
              "Permission denied: /dev/ttyUSB0 (add the user to the dialout group)");
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(SerialLink, OpenPortAppliesTheSettingsAndLeavesTheFieldsAlone) {
    const struct {
        int speed;
        int baud;
    } speeds[] = {{1, 9600}, {2, 19200}, {3, 115200}};
    // Preset so the end of the test can show that a successful open leaves LastError untouched.
    link->LastError = "earlier";
    int opens = 0;
    for (const auto& s : speeds) {
        // A second open closes the port first and opens it with the new settings.
        ASSERT_TRUE(link->OpenPort("/dev/pts/3", static_cast<std::uint8_t>(s.speed)));
        // Each reopen counts once more, so every call closes and really reopens the port.
        EXPECT_EQ(port->OpenCount(), ++opens);
        EXPECT_EQ(port->BaudRate(), s.baud);
        EXPECT_EQ(port->Name(), "/dev/pts/3");
    }
    EXPECT_EQ(link->LastError, "earlier");  // not cleared on success
    // OpenPort does not copy its arguments into PortNumber or SpeedIndex; those keep the
    // constructor's values.
    EXPECT_EQ(link->PortNumber, "");
    EXPECT_EQ(link->SpeedIndex, 0);

    // Read timeouts 50/50/50: one byte read with nothing coming lasts 100 ms.
    const std::int64_t t = clock.NowMs();
    std::uint8_t buf[1];
    // A read straight from the port with nothing pending costs 50 ms per byte plus the 50 ms
    // constant: 50 × 1 + 50 = 100 ms.
    EXPECT_EQ(port->Read(buf, 1), 0);
    EXPECT_EQ(clock.NowMs() - t, 100);

    link->ClosePort();
    EXPECT_FALSE(port->IsOpen());
    link->ClosePort();  // closing a closed port does nothing
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(SerialLink, ReadByteTimeoutReturnsAWaitingByteWithoutSleeping) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    port->Feed("\x42");
    std::uint8_t b = 0;
    // With the byte already pending the call returns at once, without any sleep or fake time
    // passing.
    EXPECT_TRUE(link->ReadByteTimeout(b, 1800));
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(clock.TotalSleptMs(), 0);
    EXPECT_EQ(Elapsed(), 0);
}

TEST_F(SerialLink, ReadByteTimeoutGivesUpAtTheLimit) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // Preset to a nonzero value to show that a failed read sets the byte to 0.
    std::uint8_t b = 0x55;
    EXPECT_FALSE(link->ReadByteTimeout(b, 1800));
    EXPECT_EQ(b, 0);
    // At most one port read (100 ms) and one 10 ms sleep past the limit.
    EXPECT_GE(Elapsed(), 1800);
    // The margin is one last 100 ms port read plus one 10 ms sleep after the limit is passed.
    EXPECT_LE(Elapsed(), 1800 + 110);
}

TEST_F(SerialLink, ReadByteTimeoutMakesOneReadEvenForZeroAndWaitsForALateByte) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    std::uint8_t b = 7;
    // Even a zero limit makes one port read, costing the 100 ms port timeout, and no sleep.
    EXPECT_FALSE(link->ReadByteTimeout(b, 0));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(Elapsed(), 100);  // one read, no sleep

    // The byte becomes available 700 fake ms after feeding; the elapsed time matching that exactly
    // shows the byte is taken as it arrives, not after a full wait.
    port->Feed("Z", 700);
    const std::int64_t t = clock.NowMs();
    EXPECT_TRUE(link->ReadByteTimeout(b, 1000));
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(clock.NowMs() - t, 700);

    port->Feed("Y", 0);
    EXPECT_TRUE(link->ReadByteTimeout(b, 0));  // a waiting byte counts even with no time
    EXPECT_EQ(b, 'Y');
}

TEST_F(SerialLink, ReadByteTimeoutLetsASerialFailureThrough) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // Makes the port's Read throw; ReadByteTimeout does not catch the SerialError.
    port->ReadFailure = "Input/output error on /dev/x";
    std::uint8_t b = 0;
    EXPECT_THROW(link->ReadByteTimeout(b, 100), platform::SerialError);
}

TEST_F(SerialLink, ReadDataBlockWithNothingToRead) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    port->Feed("abc");
    // A zero or negative count succeeds at once with an empty result and reads nothing from the
    // port.
    for (int count : {0, -1, -1000}) {
        std::string data = "old";
        EXPECT_TRUE(link->ReadDataBlock(data, count, 1000));
        EXPECT_EQ(data, "");
    }
    EXPECT_EQ(port->Pending(), 3u);  // nothing was read
    EXPECT_EQ(Elapsed(), 0);
}

TEST_F(SerialLink, ReadDataBlockDropsNulBytesButCountsThem) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // The length argument keeps the embedded NULs: 10 bytes, A \0 B \0 C \xC0 r e s t.
    port->Feed(std::string("A\0B\0C\xC0rest", 10));
    std::string data;
    // Six bytes are consumed (A, NUL, B, NUL, C, \xC0), the two NULs are dropped, and "rest" stays
    // pending.
    EXPECT_TRUE(link->ReadDataBlock(data, 6, 1000));
    EXPECT_EQ(data, "ABC\xC0");  // raw bytes, no code-page change
    EXPECT_EQ(port->Pending(), 4u);
}

TEST_F(SerialLink, ReadDataBlockTakesLargeBlocksInChunks) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 3));
    std::string big(3000, 'k');
    // The odd byte falls inside the second of the 1024-byte chunks (1024 + 1024 + 952), so a lost,
    // repeated or misordered chunk would fail the comparison.
    big[1500] = 'm';
    port->Feed(big);
    std::string data;
    EXPECT_TRUE(link->ReadDataBlock(data, 3000, 5000));
    EXPECT_EQ(data, big);
}

TEST_F(SerialLink, ReadDataBlockFailsWhenTheDataStops) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    port->Feed("AB");
    std::string data;
    // Only 2 of 5 bytes arrive: the call fails but keeps what it read.
    EXPECT_FALSE(link->ReadDataBlock(data, 5, 1000));
    EXPECT_EQ(data, "AB");
    EXPECT_GT(Elapsed(), 1000);
    EXPECT_LE(Elapsed(), 1000 + 110);
}

TEST_F(SerialLink, ReadDataBlockCompletedAfterTheLimitStillFails) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // Bytes arrive at 0, 40, 80 and 120 ms, so all four are read, but the block completes after
    // the 100 ms limit and still fails.
    port->Feed("ABCD", 0, 40);  // the last byte arrives at 120 ms
    std::string data;
    EXPECT_FALSE(link->ReadDataBlock(data, 4, 100));
    EXPECT_EQ(data, "ABCD");
}

TEST_F(SerialLink, ReadDataBlockOnADeadLineEndsNearItsOwnLimit) {
    // A full 1024-byte chunk must not inherit the port's 50 ms per byte.
    ASSERT_TRUE(link->OpenPort("/dev/x", 3));
    port->Feed(std::string(10, 'x'));
    std::string data;
    // With the standard multiplier a 1024-byte read could wait 50 × 1024 + 50 ms; ending near the
    // 2000 ms limit shows the block read uses its own timeouts.
    EXPECT_FALSE(link->ReadDataBlock(data, 5000, 2000));
    EXPECT_EQ(data, std::string(10, 'x'));
    EXPECT_LE(Elapsed(), 2000 + 120);
    // The usual timeouts are back: a one-byte read gives up after 100 ms.
    const std::int64_t t = clock.NowMs();
    std::uint8_t b = 1;
    EXPECT_FALSE(link->ReadByteTimeout(b, 0));
    EXPECT_EQ(clock.NowMs() - t, 100);
}

TEST_F(SerialLink, ReadDataBlockPutsBackThePortsOwnTimeouts) {
    // Timeouts set apart from the standard ones survive a block read,
    // however it ends.
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    const platform::SerialTimeouts own{.readIntervalMs = 7, .readTotalMultiplierMs = 3, .readTotalConstantMs = 500,
                                       .writeTotalMultiplierMs = 20, .writeTotalConstantMs = 300};
    // Timeouts different from the standard ones let the final check tell a real restore from a
    // reset to the standard set.
    ASSERT_NE(own, TFDComm::StandardTimeouts());
    struct Case {
        const char* name;
        std::string fed;
        std::string readFailure;
        bool complete;
    };
    const Case cases[] = {
        {"complete", "ABC", "", true},
        {"cut short", "A", "", false},
        {"serial failure", "", "Input/output error on /dev/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again on each pass so every case starts from the same timeouts.
        link->Port->SetTimeouts(own);
        port->Feed(c.fed);
        port->ReadFailure = c.readFailure;
        std::string data;
        if (c.readFailure.empty()) {
            EXPECT_EQ(link->ReadDataBlock(data, 3, 1000), c.complete);
        } else {
            // The timeouts are restored even when the read throws.
            EXPECT_THROW(link->ReadDataBlock(data, 3, 1000), platform::SerialError);
        }
        EXPECT_EQ(link->Port->Timeouts(), own);
    }
}

TEST_F(SerialLink, WriteFramePurgesAndWritesTheWholeFrame) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // Pending input before the write; WriteFrame purges it, as the single purge and empty queue
    // show.
    port->Feed("leftover");
    const TCmdBuffer frame{0x01, 0x25, 0x20, 0x70, 0x05, 0x30, 0x30, 0x30, 0x30, 0x03};
    EXPECT_NO_THROW(link->WriteFrame(frame));
    // The whole frame goes out once, byte for byte in order.
    EXPECT_EQ(port->Written(), std::string(frame.begin(), frame.end()));
    EXPECT_EQ(port->PurgeCount(), 1);
    EXPECT_EQ(port->Pending(), 0u);
}

TEST_F(SerialLink, WriteFrameShortWriteThrowsTheAbortWithBothCounts) {
    ASSERT_TRUE(link->OpenPort("/dev/x", 1));
    // The port accepts only 3 bytes of any write.
    port->ShortWrite = 3;
    try {
        link->WriteFrame(TCmdBuffer(5, 0x30));
        FAIL() << "no exception";
    } catch (const EAbort& e) {
        // The message carries both the bytes written and the frame size.
        EXPECT_STREQ(e.what(), "Error writing 1 to COM (3/5)");
    }
}

// The port list reads another sysfs tree until the end of the scope.
class ScopedSysClassTty {
public:
    // The port list reads its tty entries from this folder until the destructor hands it an empty
    // folder name again.
    explicit ScopedSysClassTty(const std::string& folder) { platform::SetSysClassTtyFolder(folder); }
    ~ScopedSysClassTty() { platform::SetSysClassTtyFolder(""); }
    // Copies are deleted so the reset runs once per set.
    ScopedSysClassTty(const ScopedSysClassTty&) = delete;
    ScopedSysClassTty& operator=(const ScopedSysClassTty&) = delete;
};

TEST_F(SerialLink, FillComPortListAppendsTheRegisteredPorts) {
    namespace fs = std::filesystem;
    const TempDir tmp;
    const fs::path home = tmp.path();
    fs::create_directories(home / "fdservice" / "ports");
    // A registered port is a symlink in the ports folder under XDG_CONFIG_HOME; its name is
    // unlikely to clash with a real port.
    fs::create_symlink("/dev/null", home / "fdservice" / "ports" / "zzsimport7");
    const ScopedEnv xdg("XDG_CONFIG_HOME", home.c_str());

    // Nonempty seeds show that FillComPortList appends and does not clear.
    std::vector<std::string> captions{"keep"}, paths{"keep"};
    link->LastError = "earlier";
    link->FillComPortList(&captions, &paths);
    // With no captions list, paths is left alone too, which the equal sizes confirm.
    link->FillComPortList(nullptr, &paths);  // no list: nothing happens

    ASSERT_EQ(captions.size(), paths.size());
    ASSERT_GE(captions.size(), 2u);
    EXPECT_EQ(captions[0], "keep");  // appended, not replaced
    std::size_t i = 1;
    while (i < captions.size() && captions[i] != "zzsimport7") ++i;
    ASSERT_LT(i, captions.size());
    // The path found is the one in the ports folder, so it contains the link's name.
    EXPECT_NE(paths[i].find("zzsimport7"), std::string::npos);
    EXPECT_EQ(link->LastError, "earlier");  // not cleared on success
}

// A sysfs tree that cannot be read: the registered ports are still listed,
// and the failure follows them in LastError.
TEST_F(SerialLink, FillComPortListKeepsThePortsFoundWhenSysfsFails) {
    namespace fs = std::filesystem;
    const TempDir tmp;
    const fs::path home = tmp.path();
    fs::create_directories(home / "fdservice" / "ports");
    fs::create_symlink("/dev/null", home / "fdservice" / "ports" / "fdsim4");
    const ScopedEnv xdg("XDG_CONFIG_HOME", home.c_str());
    // A folder that does not exist, so reading the tty list fails.
    const std::string sys = (home / "no-sysfs").string();
    const ScopedSysClassTty sysfs(sys);

    std::vector<std::string> captions{"keep"}, paths{"keep"};
    link->FillComPortList(&captions, &paths);

    // Only the registered port follows the seed, since the tty list read nothing.
    EXPECT_EQ(captions, (std::vector<std::string>{"keep", "fdsim4"}));
    // The path is the symlink's own path, not its /dev/null target.
    EXPECT_EQ(paths, (std::vector<std::string>{"keep", (home / "fdservice" / "ports" / "fdsim4").string()}));
    EXPECT_EQ(link->LastError,
              "[FillComPortList]Cannot read the list of serial ports from " + sys + ": No such file or directory.");
}

}  // namespace
