#pragma once
// The client side of the simulator tests: the real serial layer on the
// pseudo-terminal, with reads that wait for an exact count or for a quiet
// period, so the tests see exactly the bytes on the wire.

#include <string>
#include <string_view>

#include "platform/SerialPort.h"

class SimClient {
public:
    SimClient(const std::string& path, int baud) { Open(path, baud); }

    void Open(const std::string& path, int baud) {
        port_.SetName(path);
        port_.SetBaudRate(baud);
        port_.Open();
    }
    void Close() { port_.Close(); }
    platform::SerialPort& Port() { return port_; }

    void Send(std::string_view bytes) {
        port_.Purge();
        int n = port_.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
        if (n != static_cast<int>(bytes.size())) throw platform::SerialError("short write");
    }
    // A modem request: CR LF command CR LF.
    void Command(std::string_view cmd) {
        std::string r = "\r\n";
        r += cmd;
        r += "\r\n";
        Send(r);
    }
    // Up to n bytes, waiting at most timeoutMs in total.
    std::string ReadN(std::size_t n, int timeoutMs = 2000) { return Read(n, timeoutMs, 0); }
    // Everything that arrives until the line has been quiet for quietMs
    // (also the wait for the first byte).
    std::string ReadAll(int quietMs = 300) {
        std::string out;
        for (;;) {
            std::string chunk = ReadN(4096, quietMs);
            if (chunk.empty()) return out;
            out += chunk;
        }
    }
    // An answer: waits up to firstMs for its first byte, then reads until
    // the line has been quiet for quietMs.
    std::string ReadReply(int firstMs = 2000, int quietMs = 100) {
        std::string out = Read(4096, firstMs, quietMs);
        if (out.empty()) return out;
        for (;;) {
            std::string chunk = Read(4096, quietMs, quietMs);
            if (chunk.empty()) return out;
            out += chunk;
        }
    }
    // Exactly the expected number of bytes (or what came within timeoutMs),
    // plus whatever else follows within a short quiet period, so that a
    // surplus byte shows up as a mismatch.
    std::string ReadAnswer(std::size_t expected, int timeoutMs = 2000) {
        std::string out = ReadN(expected, timeoutMs);
        return out + ReadAll(100);
    }
    // Sends a request and returns everything it brought back; firstMs is how
    // long to wait for an answer to begin (short where none is expected).
    std::string Ask(std::string_view cmd, int firstMs = 2000) {
        Command(cmd);
        return ReadReply(firstMs);
    }

private:
    std::string Read(std::size_t n, int totalMs, int intervalMs) {
        platform::SerialTimeouts t;
        t.readIntervalMs = intervalMs;
        t.readTotalMultiplierMs = 0;
        t.readTotalConstantMs = totalMs;
        port_.SetTimeouts(t);
        std::string out(n, '\0');
        int got = port_.Read(reinterpret_cast<std::uint8_t*>(out.data()), static_cast<int>(n));
        out.resize(static_cast<std::size_t>(got));
        return out;
    }

    platform::SerialPort port_;
};
