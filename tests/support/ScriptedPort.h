#pragma once
// An in-memory serial port driven by a FakeClock. Bytes are queued to
// "arrive" at given times; a read honours the port's inter-byte and total
// timeouts by advancing the fake clock, exactly as a real port would block.
// A responder may answer each write (request) with scripted bytes.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "platform/SerialPort.h"

class ScriptedPort : public platform::ISerialPort {
public:
    explicit ScriptedPort(FakeClock& clock) : clock_(clock) {}

    // ---- scripting ----
    // Queue bytes that arrive delayMs after the last queued byte (or after now
    // when the queue is empty), one every perByteMs.
    void Feed(const std::string& bytes, std::int64_t delayMs = 0, std::int64_t perByteMs = 0);
    // Called after every Write with the bytes written; may call Feed.
    std::function<void(const std::string& written)> OnWrite;
    // Everything written, in order.
    std::string Written() const { return written_; }
    void ClearWritten() { written_.clear(); }
    // Make Open() fail with this message (empty: open succeeds).
    std::string OpenFailure;
    // Make Write() accept only this many bytes per call (-1: all).
    int ShortWrite = -1;
    // Make Read() throw a SerialError with this message (empty: no failure).
    std::string ReadFailure;
    int OpenCount() const { return openCount_; }
    int PurgeCount() const { return purgeCount_; }
    std::size_t Pending() const { return queue_.size(); }

    // ---- ISerialPort ----
    void SetName(const std::string& path) override { name_ = path; }
    std::string Name() const override { return name_; }
    void SetBaudRate(int baud) override { baud_ = baud; }
    int BaudRate() const override { return baud_; }
    void SetTimeouts(const platform::SerialTimeouts& t) override { timeouts_ = t; }
    platform::SerialTimeouts Timeouts() const override { return timeouts_; }
    void Open() override;
    bool IsOpen() const override { return open_; }
    void Close() override { open_ = false; }
    void Purge() override;
    int Write(const std::uint8_t* data, int n) override;
    int Read(std::uint8_t* buf, int n) override;

private:
    struct Pending_ {
        std::int64_t at;
        std::uint8_t byte;
    };
    FakeClock& clock_;
    std::deque<Pending_> queue_;
    std::string written_;
    std::string name_;
    int baud_ = 9600;
    platform::SerialTimeouts timeouts_;
    bool open_ = false;
    int openCount_ = 0;
    int purgeCount_ = 0;
};
