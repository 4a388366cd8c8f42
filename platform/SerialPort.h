#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A failure of the serial layer itself (open refused, I/O error, port
// vanished). Its message is meant for the user.
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SerialTimeouts {
    int readIntervalMs = 50;        // longest gap between two bytes of one read
    int readTotalMultiplierMs = 50; // total read limit = multiplier * requested + constant
    int readTotalConstantMs = 50;
    int writeTotalMultiplierMs = 100;  // total write limit = multiplier * bytes + constant
    int writeTotalConstantMs = 1000;

    bool operator==(const SerialTimeouts&) const = default;
};

// What the device link needs of a serial port. Always 8 data bits, no
// parity, one stop bit, no flow control.
class ISerialPort {
public:
    virtual ~ISerialPort() = default;
    virtual void SetName(const std::string& path) = 0;  // device path, e.g. /dev/ttyUSB0
    virtual std::string Name() const = 0;
    virtual void SetBaudRate(int baud) = 0;              // 9600, 19200 or 115200
    virtual int BaudRate() const = 0;
    virtual void SetTimeouts(const SerialTimeouts& t) = 0;
    virtual SerialTimeouts Timeouts() const = 0;
    // Opens the named device; throws SerialError with a clear message naming
    // the path (for a permission failure: the user needs access to the
    // device, the dialout group).
    virtual void Open() = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Discards whatever is waiting in the input and output buffers.
    virtual void Purge() = 0;
    // Writes up to n bytes within the write deadline; returns the number
    // written. Throws SerialError on an I/O error or a closed port.
    virtual int Write(const std::uint8_t* data, int n) = 0;
    // Reads up to n bytes within the inter-byte and total timeouts; returns
    // the number read, 0 when the timeouts expire with nothing received.
    // Throws SerialError on an I/O error (for example the port vanished).
    virtual int Read(std::uint8_t* buf, int n) = 0;
};

// termios implementation: real ports and pseudo-terminals. Opens with
// O_NOCTTY and takes the port exclusively (TIOCEXCL); raw 8N1; the read
// timeouts are done with poll(), since VTIME is too coarse.
class SerialPort : public ISerialPort {
public:
    SerialPort();
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void SetName(const std::string& path) override;
    std::string Name() const override;
    void SetBaudRate(int baud) override;
    int BaudRate() const override;
    void SetTimeouts(const SerialTimeouts& t) override;
    SerialTimeouts Timeouts() const override;
    void Open() override;
    bool IsOpen() const override;
    void Close() override;
    void Purge() override;
    int Write(const std::uint8_t* data, int n) override;
    int Read(std::uint8_t* buf, int n) override;

private:
    std::string name_;
    int baud_ = 9600;
    SerialTimeouts timeouts_;
    int fd_ = -1;
};

}  // namespace platform
