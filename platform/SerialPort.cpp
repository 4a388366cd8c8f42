/*
 * Opens a tty device as a raw 8N1 port held exclusively, and moves bytes through it with deadlines
 * enforced by poll() rather than by the driver. Open checks the name and rate, opens non-blocking,
 * confirms a terminal, takes an advisory flock and TIOCEXCL, applies termios settings and flushes;
 * any failure closes the partial descriptor and throws SerialError. The shared state is fd_: -1
 * means closed, Read and Write throw then, and SetBaudRate reconfigures only while it is open.
 * Read and Write derive their total deadline from the multiplier and constant in timeouts_ at the
 * start of each call.
 */
#include "platform/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Only these eight rates have a termios constant here; any other rate makes Open and ApplySettings
// throw.
bool SpeedFor(int baud, speed_t& out) {
    switch (baud) {
        case 1200: out = B1200; return true;
        case 2400: out = B2400; return true;
        case 4800: out = B4800; return true;
        case 9600: out = B9600; return true;
        case 19200: out = B19200; return true;
        case 38400: out = B38400; return true;
        case 57600: out = B57600; return true;
        case 115200: out = B115200; return true;
        default: return false;
    }
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// EWOULDBLOCK is what flock with LOCK_NB reports when another descriptor holds the lock, so it is
// read as a port in use.
std::string OpenFailureText(const std::string& path, int err) {
    const std::string head = "Cannot open serial port " + path + ": ";
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return head + "the device does not exist.";
        case EACCES:
        case EPERM:
            return head + "permission denied. The user needs access to the device "
                          "(membership of the dialout group).";
        case EBUSY:
        case EWOULDBLOCK:
            return head + "the port is in use by another program.";
        case ENOTTY:
            return head + "it is not a serial port.";
        default:
            return head + ErrnoText(err) + ".";
    }
}

// Raw 8N1, no flow control, no line-discipline processing. Reads never block
// in the driver (VMIN = VTIME = 0); timing is done with poll().
void ApplySettings(int fd, int baud, const std::string& path) {
    speed_t speed;
    if (!SpeedFor(baud, speed))
        throw SerialError("Cannot open serial port " + path + ": unsupported baud rate " +
                          std::to_string(baud) + ".");
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) throw SerialError(OpenFailureText(path, errno));
    cfmakeraw(&tio);
    // CLOCAL ignores the modem status lines and CREAD enables the receiver; without CREAD no byte
    // would ever be read.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw SerialError("Cannot configure serial port " + path + ": " + ErrnoText(errno) + ".");
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    Close();
}

void SerialPort::SetName(const std::string& path) {
    name_ = path;
}

std::string SerialPort::Name() const {
    return name_;
}

// The rate is stored first; when closed it is only checked at the next Open.
void SerialPort::SetBaudRate(int baud) {
    baud_ = baud;
    if (fd_ >= 0) ApplySettings(fd_, baud_, name_);
}

int SerialPort::BaudRate() const {
    return baud_;
}

void SerialPort::SetTimeouts(const SerialTimeouts& t) {
    timeouts_ = t;
}

SerialTimeouts SerialPort::Timeouts() const {
    return timeouts_;
}

void SerialPort::Open() {
    // Closing first releases a previous descriptor and its exclusive flag, so reopening with a new
    // name or rate starts clean.
    Close();
    if (name_.empty()) throw SerialError("Cannot open serial port: no port chosen.");
    speed_t unused;
    if (!SpeedFor(baud_, unused))
        throw SerialError("Cannot open serial port " + name_ + ": unsupported baud rate " +
                          std::to_string(baud_) + ".");

    // O_NONBLOCK keeps open from waiting on modem lines and makes read and write return EAGAIN,
    // which lets poll() carry the timeouts; O_NOCTTY keeps the device from becoming the
    // controlling terminal.
    int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SerialError(OpenFailureText(name_, errno));

    try {
        if (!isatty(fd)) throw SerialError(OpenFailureText(name_, ENOTTY));
        // TIOCEXCL keeps other programs out, but the superuser passes it; the
        // advisory lock also keeps out a second open by a privileged process
        // of ours (and any other program that honours serial-port locks).
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) throw SerialError(OpenFailureText(name_, errno));
        if (ioctl(fd, TIOCEXCL) != 0) throw SerialError(OpenFailureText(name_, errno));
        ApplySettings(fd, baud_, name_);
        // Discards bytes that arrived before the port was configured.
        tcflush(fd, TCIOFLUSH);
    } catch (...) {
        // Clears TIOCEXCL in case it was set before the failing step, so the flag does not outlive
        // this attempt.
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    // fd_ is set only after every step succeeded, so IsOpen stays false after any failure.
    fd_ = fd;
}

bool SerialPort::IsOpen() const {
    return fd_ >= 0;
}

void SerialPort::Close() {
    if (fd_ < 0) return;
    // The exclusive flag belongs to the terminal, not to this descriptor: on a
    // pseudo-terminal whose other side stays open it would outlive the close
    // and refuse our own next open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

void SerialPort::Purge() {
    if (fd_ < 0) return;
    tcflush(fd_, TCIOFLUSH);
}

int SerialPort::Write(const std::uint8_t* data, int n) {
    if (fd_ < 0) throw SerialError("Serial port " + name_ + " is not open.");
    if (n <= 0) return 0;
    const auto start = Clock::now();
    // With the defaults, writing 10 bytes gives 100 * 10 + 1000 = 2000 ms. When both values are 0
    // the limit is 0 and the wait below has no deadline.
    const std::int64_t limit = static_cast<std::int64_t>(timeouts_.writeTotalMultiplierMs) * n +
                               timeouts_.writeTotalConstantMs;
    int done = 0;
    while (done < n) {
        ssize_t r = ::write(fd_, data + done, static_cast<std::size_t>(n - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw SerialError("Write to serial port " + name_ + " failed: " + ErrnoText(errno) +
                              " (the port was disconnected?).");
        // The output buffer is full: wait for room until the deadline.
        std::int64_t left = limit - MsSince(start);
        // When the deadline passes, the bytes written so far are returned without an error.
        if (limit > 0 && left <= 0) break;
        pollfd pfd{fd_, POLLOUT, 0};
        // The wait is capped at 1 << 30 ms so the conversion to int cannot overflow; -1 waits
        // until there is room.
        int pr = ::poll(&pfd, 1, limit > 0 ? static_cast<int>(std::min<std::int64_t>(left, 1 << 30)) : -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            throw SerialError("Write to serial port " + name_ + " failed: " + ErrnoText(errno) + ".");
        }
        // A hang-up or error without POLLOUT means the device is gone; a poll timeout just loops
        // back to the deadline check.
        if (pr > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
            throw SerialError("Serial port " + name_ + " was disconnected.");
    }
    return done;
}

int SerialPort::Read(std::uint8_t* buf, int n) {
    if (fd_ < 0) throw SerialError("Serial port " + name_ + " is not open.");
    if (n <= 0) return 0;
    const auto start = Clock::now();
    // A total limit of 0 means no total limit, and an interval of 0 no
    // interval limit, as with the classic serial-port timeouts.
    const std::int64_t total = static_cast<std::int64_t>(timeouts_.readTotalMultiplierMs) * n +
                               timeouts_.readTotalConstantMs;
    const int interval = timeouts_.readIntervalMs;
    int got = 0;
    // Read only once got > 0, by which point it holds the time of the latest byte.
    Clock::time_point lastByte{};
    while (got < n) {
        std::int64_t wait = -1;  // no limit
        if (total > 0) {
            wait = total - MsSince(start);
            if (wait <= 0) break;
        }
        // The gap limit applies only after the first byte, so the wait for the first byte is
        // bounded by the total limit alone, and by nothing when that is 0.
        if (got > 0 && interval > 0) {
            std::int64_t gapLeft = interval - MsSince(lastByte);
            if (gapLeft <= 0) break;
            wait = wait < 0 ? gapLeft : std::min(wait, gapLeft);
        }

        pollfd pfd{fd_, POLLIN, 0};
        int pr = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(wait, 1 << 30)));
        if (pr < 0) {
            if (errno == EINTR) continue;
            throw SerialError("Read from serial port " + name_ + " failed: " + ErrnoText(errno) + ".");
        }
        // Whichever limit was shorter has run out; got may be 0, which is the no-data result.
        if (pr == 0) break;  // the timeout that was waited for has expired
        if (pfd.revents & POLLNVAL) throw SerialError("Serial port " + name_ + " is not open.");
        if (!(pfd.revents & POLLIN)) {
            if (pfd.revents & (POLLHUP | POLLERR))
                throw SerialError("Serial port " + name_ + " was disconnected.");
            continue;
        }
        ssize_t r = ::read(fd_, buf + got, static_cast<std::size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
            lastByte = Clock::now();
            continue;
        }
        if (r == 0) {
            // A hung-up terminal reads as end of file; otherwise the input was
            // taken away between poll and read and we simply wait again.
            if (pfd.revents & (POLLHUP | POLLERR))
                throw SerialError("Serial port " + name_ + " was disconnected.");
            continue;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // A tty whose device was removed or hung up fails reads with EIO, so that is reported as a
        // disconnection.
        if (errno == EIO) throw SerialError("Serial port " + name_ + " was disconnected.");
        throw SerialError("Read from serial port " + name_ + " failed: " + ErrnoText(errno) + ".");
    }
    // Fewer than n bytes when a limit ran out first.
    return got;
}

}  // namespace platform
