#pragma once
// The simulated device's fiscal part: the binary frame protocol of the
// device types ECR (no frame number) and FPR/FPR8 (frame number echoed),
// the status letters, the clock, the model and line length, the counters,
// the fiscal state and the older journal; and, for every device type, the
// modem part's "SET TIME ", "get zregs" and "get xregs".
//
// Frame, both directions: AA 55 LogN [FrmN] Cmd Len Data CSum; CSum makes
// the bytes from LogN on sum to 0 modulo 256. Texts in frames use the
// device code page: Windows-1251 bytes 0xC0..0xFF sent lowered by 0x40.
//
// Built-in commands and their answer data (byte i counted from 0):
//   0x70 'p' status: the answer's command byte is the status letter
//   0x53 'S' (ECR) / 0x3D '=' (FPR) clock: payload dd mm yy wd nn hh (BCD,
//            weekday 1 = Sunday); answer FF FF, or 00 00 when refused
//   0x50 'P' (ECR): 3 line length (+0x80: 18-character PLU names),
//            4 departments + 1, 5 cashiers, 8.. model
//   0x3C '<' (FPR): 3 line length, 4.. model; (ECR): BE16 at 10 PLU count
//   0x2C ',' (ECR): BE16 at 4 document count (8 bytes)
//   0x23 '#' (FPR): BE16 at 26 document count (50 bytes)
//   0x66 'f': FF FF at 0, fiscalised FF FF at 2, BE16 Z reports at 4,
//            FF FF at 6, BE32 total at 12, BE32 VAT at 18 (hundredths; 32 bytes)
//   0x5A 'Z' (ECR): payload BE16 offset; BE16 line number at 0, BE16
//            journal size at 2, 0 at 4, the line (line length) from 5
// Other modules add commands with SetCommand. A command nobody serves, a
// frame with a bad checksum or another logical number gets no answer.
//
// Everything here is raw wire bytes (Windows-1251 in std::string).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicesim/SimDevice.h"

namespace fdsim {

// Big-endian numbers of frame data, and a text put into an XML answer.
std::string Be16(unsigned v);
std::string Be32(std::int32_t v);
std::string XmlEscape(std::string_view s);

// Answer data of a binary command, or nothing to stay silent.
using BinaryCommand = std::function<std::optional<std::string>(std::uint8_t cmd, std::string_view payload)>;

// The device clock as last set (by frame or "SET TIME ").
struct SimClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int weekday = 0;      // 1 = Sunday; 0 when set by "SET TIME "
    std::string raw;      // the frame payload or the "SET TIME " arguments
};

class SimBinary : public SimModule {
public:
    // Registers the frame module and the text commands on dev.
    static SimBinary& Install(SimDevice& dev);
    explicit SimBinary(SimDevice& dev) : dev_(dev) {}

    void OnStop() override;

    // ---- status and states (thread-safe) ----
    // The answer to the status poll when no state below applies.
    void SetStatus(std::uint8_t letter, std::string data = {});
    // After a RAM reset the poll answers '~' until the clock is set.
    void SetRamReset(bool on);
    bool RamReset() const;
    // Out of paper: the poll answers 'o' with code 01, every other command 'o'.
    void SetPaperOut(bool on);
    // The next n frames, whatever their command, are answered 'q' (busy).
    void SetBusyFrames(int n);
    int BusyFrames() const;

    // ---- answers (thread-safe) ----
    // A fixed answer for a command, replacing the built-in (any length up
    // to 255; e.g. a short 'P' answer). nullopt removes it.
    void SetAnswer(std::uint8_t cmd, std::optional<std::string> data);
    // The answer to the clock frame, replacing FF FF / 00 00.
    void SetClockAnswer(std::optional<std::string> data);
    // Byte 3 of the 'P' / '<' answer; by default from INFO LINESIZE (on the
    // ECR with 0x80 added).
    void SetLineLengthByte(std::optional<std::uint8_t> b);
    // A command served by another module.
    void SetCommand(std::uint8_t cmd, BinaryCommand fn);

    // ---- counters and fiscal state (thread-safe) ----
    struct Fiscal {
        bool fiscalized = true;
        std::uint16_t zReports = 87;
        std::int32_t totalCents = 12345678;  // 123456.78
        std::int32_t vatCents = 2057613;     // 20576.13
        std::uint16_t documents = 1234;      // binary counter
        // "get zregs" / "get xregs"
        std::string zStatus = "1";           // bit 0 set: registers good; bit 2 set: not fiscalised
        std::string zCount = "87";           // <zc>
        std::string zDocs = "1200";          // <ZR><cnt>
        std::string xDocs = "34";            // <XR><cnt>
        std::string total = "123456.78";     // <ZR><total>
        std::string tvat = "20576.13";       // <ZR><tvat>
    };
    void SetFiscal(const Fiscal& f);
    Fiscal GetFiscal() const;
    // A whole XML answer in place of the built one (nullopt: built).
    void SetZRegsXml(std::optional<std::string> xml);
    void SetXRegsXml(std::optional<std::string> xml);

    // ---- journal (ECR 'Z') ----
    // Lines of Windows-1251 text; each takes line length + 2 bytes.
    void SetJournal(std::vector<std::string> lines);

    // ---- clock ----
    std::optional<SimClock> Clock() const;
    int ClockSets() const;
    // How long the device stays busy after "SET TIME " (default 300 ms).
    void SetTimeBusyMs(int ms);

    // ---- faults on the frame answers (the next n answers) ----
    // Junk before 0xAA, silence and late or slow answers: see SimFault
    // (target Frame, frameCmd) in SimDevice.h.
    void SetBadChecksum(int n);
    void SetWrongCommand(int n, std::uint8_t cmd = 0x42);
    void SetWrongFrameNo(int n);

    // The device code page of frame texts.
    static std::string ToDeviceCodePage(std::string_view cp1251);

private:
    long Measure(std::string_view buf) const;
    void Handle(SimContext& ctx, std::string_view frame);
    std::optional<std::string> Answer(std::uint8_t cmd, std::string_view payload, std::uint8_t& answerCmd);
    std::optional<std::string> BuiltIn(std::uint8_t cmd, std::string_view payload);
    std::string ClockAnswer(std::string_view payload);
    std::uint8_t LineLength() const;
    void SetTime(SimContext& ctx);
    std::string ZRegsXml() const;
    std::string XRegsXml() const;

    SimDevice& dev_;
    mutable std::mutex mu_;
    std::uint8_t statusLetter_ = 'p';
    std::string statusData_;
    bool ramReset_ = false;
    bool paperOut_ = false;
    int busyFrames_ = 0;
    std::map<std::uint8_t, std::string> answers_;
    std::map<std::uint8_t, BinaryCommand> commands_;
    std::optional<std::string> clockAnswer_;
    std::optional<std::uint8_t> lineLengthByte_;
    Fiscal fiscal_;
    std::optional<std::string> zregsXml_, xregsXml_;
    std::vector<std::string> journal_;
    std::optional<SimClock> clock_;
    int clockSets_ = 0;
    int setTimeBusyMs_ = 300;
    int badChecksum_ = 0;
    int wrongCommand_ = 0;
    std::uint8_t wrongCommandByte_ = 0x42;
    int wrongFrameNo_ = 0;
};

}  // namespace fdsim
