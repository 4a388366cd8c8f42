// The serial link of TFDComm: construction, opening and closing the port,
// the port list, and the timed byte and block reads every protocol uses.

#include <algorithm>
#include <exception>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "platform/PortList.h"

TFDComm::TFDComm(std::string portNumber, std::uint8_t speedIndex, std::unique_ptr<platform::ISerialPort> port,
                 platform::IClock* clock)
    : Port(std::move(port)),
      PortNumber(std::move(portNumber)),
      SpeedIndex(speedIndex),
      Clock(clock != nullptr ? clock : &platform::SystemClock()) {
    if (!Port) Port = std::make_unique<platform::SerialPort>();
    // The first frame number only has to differ between runs.
    rng_.seed(static_cast<std::mt19937::result_type>(Clock->NowMs()));
    FrameNo = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 199)(rng_));
}

TFDComm::~TFDComm() {
    try {
        ClosePort();
    } catch (...) {
        // A port that fails to close is being freed anyway.
    }
}

// Read: 50 ms between bytes, 50 ms per requested byte plus 50 ms in all, so
// a one-byte read gives up after about 100 ms. Write: 100 ms per byte plus
// one second.
platform::SerialTimeouts TFDComm::StandardTimeouts() {
    platform::SerialTimeouts t;
    t.readIntervalMs = 50;
    t.readTotalMultiplierMs = 50;
    t.readTotalConstantMs = 50;
    t.writeTotalMultiplierMs = 100;
    t.writeTotalConstantMs = 1000;
    return t;
}

bool TFDComm::OpenPort(const std::string& portNo, std::uint8_t speed) {
    ClosePort();
    try {
        int baud = 0;
        switch (speed) {
            case 1: baud = 9600; break;
            case 2: baud = 19200; break;
            case 3: baud = 115200; break;
            default: throw EAbort("Undefined PORT speed.");
        }
        if (portNo.empty()) throw EAbort("Undefined PORT number.");
        Port->SetName(portNo);
        Port->SetBaudRate(baud);
        Port->SetTimeouts(StandardTimeouts());
        Port->Open();
    } catch (const std::exception& e) {
        // For the two argument failures the name is still the previous one.
        LastError = "Communication error!\r\nUnable to open: " + Port->Name() + "\r\n" + e.what();
    }
    return Port->IsOpen();
}

void TFDComm::ClosePort() {
    if (Port && Port->IsOpen()) Port->Close();
}

void TFDComm::FillComPortList(std::vector<std::string>* captions, std::vector<std::string>* paths) {
    if (captions == nullptr) return;
    // The ports found stay in the list also when part of the search failed;
    // the failure is then reported after them.
    std::string failure;
    try {
        for (const platform::PortEntry& e : platform::ListSerialPorts(&failure)) {
            captions->push_back(e.caption);
            if (paths != nullptr) paths->push_back(e.path);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) LastError = "[FillComPortList]" + failure;
}

bool TFDComm::ReadByteTimeout(std::uint8_t& b, int timeoutMs) {
    const std::int64_t start = Clock->NowMs();
    b = 0;
    for (;;) {
        std::uint8_t x = 0;
        if (Port->Read(&x, 1) >= 1) {
            b = x;
            return true;
        }
        if (Clock->NowMs() - start >= timeoutMs) return false;
        Clock->SleepMs(10);
    }
}

bool TFDComm::ReadDataBlock(std::string& data, int count, int timeoutMs) {
    data.clear();
    const std::int64_t start = Clock->NowMs();
    if (count <= 0) return true;
    std::uint8_t chunk[1024];
    // A 1024-byte read would otherwise be allowed 50 ms per byte (about 51 s)
    // by the port's total timeout, so a dead line would hold the block read
    // far past its own limit. Each read may wait only for the time left plus
    // one inter-byte gap (so a byte arriving just late is still kept in
    // Data), and the port's timeouts are put back as they were afterwards.
    const platform::SerialTimeouts usual = StandardTimeouts();
    struct Restore {
        platform::ISerialPort* port;
        platform::SerialTimeouts t;
        ~Restore() { port->SetTimeouts(t); }
    } restore{Port.get(), Port->Timeouts()};
    for (;;) {
        const int want = std::min(1024, count);
        const std::int64_t left =
            static_cast<std::int64_t>(timeoutMs) - (Clock->NowMs() - start) + 1 + usual.readIntervalMs;
        platform::SerialTimeouts t = usual;
        t.readTotalMultiplierMs = 0;
        t.readTotalConstantMs = static_cast<int>(
            std::clamp<std::int64_t>(left, 1, std::int64_t{usual.readTotalMultiplierMs} * want + usual.readTotalConstantMs));
        Port->SetTimeouts(t);
        int got = Port->Read(chunk, want);
        got = std::clamp(got, 0, want);
        for (int i = 0; i < got; ++i) {
            if (chunk[i] != 0x00) data.push_back(static_cast<char>(chunk[i]));
        }
        count -= got;
        if (got == 0) Clock->SleepMs(5);
        // The deadline is tested first: a block completed late still fails.
        if (Clock->NowMs() - start > timeoutMs) return false;
        if (count <= 0) return true;
    }
}

void TFDComm::WriteFrame(const TCmdBuffer& frame) {
    Port->Purge();
    const int total = static_cast<int>(frame.size());
    const int written = total > 0 ? Port->Write(frame.data(), total) : 0;
    if (written < total) {
        throw EAbort("Error writing 1 to COM (" + std::to_string(written) + "/" + std::to_string(total) + ")");
    }
}
