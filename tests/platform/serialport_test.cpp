// The termios port over a real pseudo-terminal: the test holds the master
// side and plays the device; the port under test opens the slave path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/SerialPort.h"

using platform::SerialError;
using platform::SerialPort;
using platform::SerialTimeouts;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, which wall-clock changes do not move, so the
// timing checks below stay meaningful.
long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Each test gets a new pseudo-terminal. The test holds the master fd, and port_ is named after the
// slave but left closed, so a test can set speed or timeouts before Open.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; grantpt
        // and unlockpt must succeed before the slave can be opened.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        char name[128];
        // ptsname_r fills the caller's 128-byte buffer; a failure here fails setup.
        ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slavePath_ = name;
        port_.SetName(slavePath_);
    }
    // master_ is checked because AVanishedPortIsReportedAsAnError closes it early and sets it to
    // -1.
    void TearDown() override {
        port_.Close();
        if (master_ >= 0) close(master_);
    }

    void MasterWrite(const std::string& s) {
        // A short write fails the test at once, so callers can rely on every byte having been
        // queued.
        ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Everything the port sent that reaches the master within timeoutMs.
    std::string MasterRead(std::size_t want, int timeoutMs = 1000) {
        std::string got;
        auto t0 = Clock::now();
        // Polls in 50 ms steps until want bytes have arrived or timeoutMs has passed; the result
        // may be shorter than want.
        while (got.size() < want && MsSince(t0) < timeoutMs) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t r = read(master_, buf, sizeof buf);
                if (r > 0) got.append(buf, static_cast<std::size_t>(r));
            }
        }
        return got;
    }
    // Sizes out to n, lets the port fill it, then trims out to the count returned. A zero or
    // negative result leaves out empty, and r itself is passed back.
    int Read(std::string& out, int n) {
        out.assign(static_cast<std::size_t>(n), '\0');
        int r = port_.Read(reinterpret_cast<std::uint8_t*>(out.data()), n);
        out.resize(static_cast<std::size_t>(r > 0 ? r : 0));
        return r;
    }

    int master_ = -1;
    std::string slavePath_;
    SerialPort port_;
};

}  // namespace

TEST(SerialPortBasics, StartsClosedWithNoNameAndDefaultSpeed) {
    SerialPort p;
    EXPECT_FALSE(p.IsOpen());
    EXPECT_EQ(p.Name(), "");
    EXPECT_EQ(p.BaudRate(), 9600);
    p.Close();  // closing a closed port is harmless
    EXPECT_FALSE(p.IsOpen());
}

// /dev/null opens fine but is not a terminal, so the message must say so; for a missing file the
// message only has to name its path.
TEST(SerialPortBasics, OpenFailuresNameThePath) {
    struct Case {
        const char* path;
        const char* expectInMessage;
    } cases[] = {
        {"/dev/does-not-exist-fdservice", "/dev/does-not-exist-fdservice"},
        {"/dev/null", "not a serial port"},
    };
    for (const auto& c : cases) {
        SerialPort p;
        p.SetName(c.path);
        try {
            p.Open();
            // Reached only when Open did not throw.
            FAIL() << "open of " << c.path << " succeeded";
        } catch (const SerialError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expectInMessage), std::string::npos) << e.what();
        }
        EXPECT_FALSE(p.IsOpen());
    }
    // Without SetName there is no path, and Open must throw too.
    SerialPort noName;
    EXPECT_THROW(noName.Open(), SerialError);
}

TEST(SerialPortBasics, ReadAndWriteOnAClosedPortThrow) {
    SerialPort p;
    std::uint8_t b = 0;
    EXPECT_THROW(p.Read(&b, 1), SerialError);
    EXPECT_THROW(p.Write(&b, 1), SerialError);
}

TEST_F(PtyTest, WrittenBytesReachTheOtherSide) {
    port_.Open();
    ASSERT_TRUE(port_.IsOpen());
    // Every byte value, CR LF and 0x11/0x13 included: nothing may be
    // translated or taken as flow control.
    std::string all;
    // All 256 byte values plus CR LF pairs. The master must receive exactly these bytes, so
    // neither output processing nor software flow control may be on.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    all += "\r\n\r\n";
    EXPECT_EQ(port_.Write(reinterpret_cast<const std::uint8_t*>(all.data()),
                          static_cast<int>(all.size())),
              static_cast<int>(all.size()));
    EXPECT_EQ(MasterRead(all.size()), all);
}

TEST_F(PtyTest, BytesFromTheOtherSideAreReadUnchanged) {
    port_.Open();
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    MasterWrite(all);
    std::string got, part;
    auto t0 = Clock::now();
    // One Read may return fewer bytes than asked, so reading repeats until all 256 have arrived or
    // two seconds have passed.
    while (got.size() < all.size() && MsSince(t0) < 2000) {
        Read(part, static_cast<int>(all.size() - got.size()));
        got += part;
    }
    EXPECT_EQ(got, all);
}

TEST_F(PtyTest, ReadOfOneByteWithNothingComingTimesOutAfterAbout100Ms) {
    port_.Open();  // default timeouts: 50 ms interval, 50 ms per byte + 50 ms
    std::string got;
    auto t0 = Clock::now();
    // The total limit is 1 byte × 50 ms + 50 ms = 100 ms. The 90 ms floor leaves room for timer
    // rounding, and 1000 ms catches a read that blocks.
    EXPECT_EQ(Read(got, 1), 0);
    long ms = MsSince(t0);
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
}

TEST_F(PtyTest, AWaitingByteIsReturnedAtOnce) {
    port_.Open();
    MasterWrite("Z");
    // Gives the byte time to cross to the slave, so the read finds it already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::string got;
    auto t0 = Clock::now();
    ASSERT_EQ(Read(got, 1), 1);
    EXPECT_EQ(got, "Z");
    // Under 80 ms, well below the 100 ms total limit: a read that already has its bytes must not
    // wait out the timeout.
    EXPECT_LT(MsSince(t0), 80);
}

TEST_F(PtyTest, ReadCollectsBytesArrivingInSeveralChunks) {
    // Chunks come 30 ms apart, below the 300 ms interval, and the total limit is 6 × 100 + 1000 =
    // 1600 ms, so neither timeout can end the read before all six bytes arrive.
    SerialTimeouts t;
    t.readIntervalMs = 300;
    t.readTotalMultiplierMs = 100;
    t.readTotalConstantMs = 1000;
    port_.SetTimeouts(t);
    port_.Open();
    std::thread device([this] {
        for (const char* chunk : {"AB", "CD", "EF"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            MasterWrite(chunk);
        }
    });
    std::string got;
    int n = Read(got, 6);
    // Joined before the checks, so the writer thread never outlives the fixture.
    device.join();
    EXPECT_EQ(n, 6);
    EXPECT_EQ(got, "ABCDEF");
}

TEST_F(PtyTest, AGapLongerThanTheIntervalEndsTheRead) {
    SerialTimeouts t;
    t.readIntervalMs = 50;
    t.readTotalMultiplierMs = 100;
    t.readTotalConstantMs = 2000;  // total limit 3 s: only the gap can end it early
    port_.SetTimeouts(t);
    port_.Open();
    MasterWrite("A");
    std::string got;
    auto t0 = Clock::now();
    // After A nothing more comes, so the 50 ms gap ends the read with 1 of 10 bytes, long before
    // the 3000 ms total.
    EXPECT_EQ(Read(got, 10), 1);
    EXPECT_EQ(got, "A");
    EXPECT_LT(MsSince(t0), 1500);
}

TEST_F(PtyTest, TheTotalLimitEndsAReadWhileBytesStillTrickle) {
    SerialTimeouts t;
    t.readIntervalMs = 1000;
    t.readTotalMultiplierMs = 2;
    t.readTotalConstantMs = 100;  // 2 * 100 + 100 = 300 ms
    port_.SetTimeouts(t);
    port_.Open();
    std::atomic<bool> stop{false};
    // Writes one byte every 20 ms, below the 1000 ms interval, so only the 300 ms total limit can
    // end the read; about 15 bytes arrive, far short of 100.
    std::thread device([&] {
        while (!stop) {
            MasterWrite("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string got;
    auto t0 = Clock::now();
    int n = Read(got, 100);
    long ms = MsSince(t0);
    // stop is atomic because the writer thread reads it while this thread sets it.
    stop = true;
    device.join();
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 100);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 1500);
}

TEST_F(PtyTest, PurgeDropsWaitingInput) {
    port_.Open();
    MasterWrite("stale answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Purge must drop the bytes already waiting on the slave, so the next one-byte read times out
    // with 0.
    port_.Purge();
    std::string got;
    EXPECT_EQ(Read(got, 1), 0);
    MasterWrite("N");
    EXPECT_EQ(Read(got, 1), 1);
    EXPECT_EQ(got, "N");
}

TEST_F(PtyTest, BaudRateAndRawModeAreApplied) {
    struct Case {
        int baud;
        speed_t speed;
    } cases[] = {{9600, B9600}, {19200, B19200}, {115200, B115200}};
    for (const auto& c : cases) {
        port_.SetBaudRate(c.baud);
        port_.Open();
        // The settings are read through a second descriptor on the slave, since they belong to the
        // terminal. The checks require 8 data bits, no parity, one stop bit, no RTS/CTS or
        // XON/XOFF, no CR-to-NL mapping, no canonical mode or echo, and no output processing.
        int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // Closed each round so the next SetBaudRate takes effect on a fresh Open.
        port_.Close();
    }
}

TEST_F(PtyTest, UnsupportedBaudRateFailsToOpen) {
    // 12345 has no speed constant, so Open throws and the port stays closed.
    port_.SetBaudRate(12345);
    EXPECT_THROW(port_.Open(), SerialError);
    EXPECT_FALSE(port_.IsOpen());
}

TEST_F(PtyTest, ASecondOpenOfTheSamePortIsRefused) {
    port_.Open();
    SerialPort second;
    second.SetName(slavePath_);
    try {
        second.Open();
        FAIL() << "second open succeeded";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find(slavePath_), std::string::npos) << e.what();
        // The refusal must name the path and say the port is in use.
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.IsOpen());
    // The refused attempt must not disturb the port that holds the device.
    MasterWrite("K");
    // The first port must still receive after the refused attempt, and once it closes the second
    // Open succeeds.
    std::string got;
    EXPECT_EQ(Read(got, 1), 1);
    port_.Close();
    EXPECT_NO_THROW(second.Open());
}

TEST_F(PtyTest, ClosingReleasesTheExclusiveClaimWhileOthersKeepTheTerminalOpen) {
    // Like the simulator: another descriptor keeps the slave alive, so the
    // terminal (and any exclusive flag on it) outlives our close.
    int keeper = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(keeper, 0);
    // Three rounds: Open must keep succeeding after each earlier Close while keeper holds the
    // terminal open.
    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_THROW(port_.Open()) << "round " << round;
        port_.Close();
        // excl starts at 1, so a call that left it unwritten would fail the check; TIOCGEXCL
        // reports whether the terminal is still marked exclusive after Close.
        int excl = 1;
        ASSERT_EQ(ioctl(keeper, TIOCGEXCL, &excl), 0);
        EXPECT_EQ(excl, 0) << "exclusive flag left behind";
    }
    close(keeper);
}

TEST_F(PtyTest, OpeningAgainReplacesTheOpenDescriptor) {
    port_.Open();
    // Open on an already open port with a new speed must not be refused by the descriptor it is
    // about to replace.
    port_.SetBaudRate(19200);
    ASSERT_NO_THROW(port_.Open());  // no self-conflict with the old descriptor
    EXPECT_TRUE(port_.IsOpen());
}

TEST_F(PtyTest, AVanishedPortIsReportedAsAnError) {
    port_.Open();
    // Closing the master hangs up the slave; after that both Read and Write must throw.
    close(master_);
    master_ = -1;
    std::uint8_t buf[4];
    EXPECT_THROW(port_.Read(buf, 4), SerialError);
    EXPECT_THROW(port_.Write(buf, 4), SerialError);
}

TEST_F(PtyTest, AWriteThatCannotDrainStopsAtItsDeadline) {
    SerialTimeouts t;
    // The write deadline is 0 × n + 200 = 200 ms. The 1 MiB buffer is far more than the terminal
    // queues without a reader, so Write returns the count it got through, above 0 and below the
    // size, well inside two seconds.
    t.writeTotalMultiplierMs = 0;
    t.writeTotalConstantMs = 200;
    port_.SetTimeouts(t);
    port_.Open();
    // Nobody reads the master: the terminal's buffers fill and the rest of
    // the write must give up instead of blocking.
    std::string big(1 << 20, 'w');
    auto t0 = Clock::now();
    int n = port_.Write(reinterpret_cast<const std::uint8_t*>(big.data()), static_cast<int>(big.size()));
    long ms = MsSince(t0);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
    EXPECT_LT(ms, 2000);
}
