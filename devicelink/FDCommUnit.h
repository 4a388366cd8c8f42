#pragma once
// The device link: one connection to one fiscal device over one serial port,
// speaking the modem text protocol and the binary frame protocol.
//
// Strings at this class's API are UTF-8. On the wire, in device files and in
// every byte rule of the link (field widths, the 0x20 filter, dropping NULs,
// checksums, the device code page) the text is Windows-1251: conversion
// happens at the edge. The buffer codecs below work on raw bytes.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devicelink/EAbort.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/XmlDocument.h"

// A growable byte array indexed from 0: a whole frame, a payload, a request
// line or an answer.
using TCmdBuffer = std::vector<std::uint8_t>;

// Result code of a modem command, of the fiscal status poll and of the
// waits for readiness.
using TFDResult = std::uint8_t;
enum : TFDResult {
    fdrOk = 0,            // ready or done
    fdrPassword = 1,      // password required (modem part only)
    fdrBusy = 2,          // busy
    fdrDeviceError = 3,   // the device reported an error (text in LastError)
    fdrNoAnswer = 4,      // no answer, a timeout or a malformed answer
    fdrInternal = 5,      // internal failure or unsupported device type
};

// Raised and caught inside the modem protocol, the KLEN reader and the
// device-file readers; never reaches the callers of the link.
class EDeviceError : public EAbort {
public:
    EDeviceError(const std::string& message, std::uint8_t code) : EAbort(message), Code(code) {}
    std::uint8_t Code;
};

// Owned DOM document of an XML answer.
using TXmlDoc = std::unique_ptr<platform::XmlDocument>;

class TFDComm {
public:
    // PortNumber holds the device path ("" = no port chosen). SpeedIndex:
    // 1 = 9600, 2 = 19200, 3 = 115200, 0 = not yet found. A port and clock
    // may be injected (tests); by default a termios port and the system clock.
    TFDComm(std::string portNumber, std::uint8_t speedIndex,
            std::unique_ptr<platform::ISerialPort> port = nullptr,
            platform::IClock* clock = nullptr);
    ~TFDComm();
    TFDComm(const TFDComm&) = delete;
    TFDComm& operator=(const TFDComm&) = delete;

    // ---- fields ----
    std::unique_ptr<platform::ISerialPort> Port;
    std::string LastError;            // UTF-8
    std::int32_t DeviceErrorCode = 0;
    std::uint8_t FrameNo = 0;
    std::uint8_t LogicalNumber = 0;
    std::uint8_t DeviceType = 0;
    std::string PortNumber;           // device path; "" = none chosen
    std::uint8_t SpeedIndex = 0;
    platform::IClock* Clock;          // never null

    // ---- serial link ----
    bool OpenPort(const std::string& portNo, std::uint8_t speed);
    void ClosePort();
    // Appends the captions of the machine's serial ports (see PortList) and
    // the matching device paths.
    void FillComPortList(std::vector<std::string>* captions, std::vector<std::string>* paths = nullptr);
    bool ReadByteTimeout(std::uint8_t& b, int timeoutMs);
    // Raw bytes (no code-page change), NULs dropped but counted.
    bool ReadDataBlock(std::string& data, int count, int timeoutMs);
    void WriteFrame(const TCmdBuffer& frame);  // throws EAbort on a short write

    // ---- buffer codecs (raw Windows-1251 bytes) ----
    static void ClearCmdBuffer(TCmdBuffer& buf);
    static void AddByte(std::uint8_t b, TCmdBuffer& buf);
    // Text is Windows-1251 bytes (use AddFixedTextUtf8 for UTF-8 text).
    static void AddFixedText(const std::string& text, int width, TCmdBuffer& buf, bool encode);
    static void AddFixedTextUtf8(const std::string& utf8, int width, TCmdBuffer& buf, bool encode);
    static void AddNumber(std::uint32_t value, std::uint8_t size, TCmdBuffer& buf);
    static void AddBool16(bool flag, TCmdBuffer& buf);
    static void AddBuffer(const TCmdBuffer& src, TCmdBuffer& buf);
    static std::uint32_t BytesToLongBE(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4);
    // Bounds-checked: bytes outside buf count as 0.
    static std::uint32_t GetNumber(const TCmdBuffer& buf, int offset, int size);
    // S receives Windows-1251 bytes; GetTextUtf8 converts.
    static void GetText(const TCmdBuffer& buf, int offset, int count, bool decode, std::string& s);
    static std::string GetTextUtf8(const TCmdBuffer& buf, int offset, int count, bool decode);
    static void GetPrintable(const TCmdBuffer& buf, int offset, int maxCount, std::string& s);
    static void GetHex(const TCmdBuffer& buf, int offset, int maxCount, std::string& s);

    // ---- modem text protocol ----
    TFDResult SendModemCommand(const std::string& cmd, std::string& answer);
    bool SendModemXml(const std::string& cmd, TXmlDoc& doc);
    bool ReadXmlValue(const platform::XmlDocument* doc, const std::vector<std::string>& path, std::string& value);
    bool ExecXCmd(const std::string& cmd, const std::vector<std::string>& path, std::string& value);
    bool AutoConnect(bool& needPassword, bool closeAfter);
    TFDResult PingModem();
    TFDResult WaitModemReady(int timeoutSec);
    bool Login(const std::string& password);
    static bool StartsWithText(const std::string& s, const std::string& prefix);
    static void CutToken(std::string& s, const std::string& delim, std::string& token);
    static void ExtractDigits(const std::string& s, std::string& digits);

    // ---- binary frames and fiscal status ----
    // (declared by the binary-frame module)

    // ---- identity, state, counters and clock ----

    // ---- KLEN stream and print ----
    // params: the request parameter string (UTF-8; sent as Windows-1251, a
    // NUL character as a blank). Count is the size of the first block.
    bool StartKlenRead(const std::string& params, int& count);
    // In: count announced for this block; out: the size of the next one.
    // Data: the block's text as UTF-8 (Windows-1251 on the wire, NULs
    // dropped); on failure it keeps what was read.
    bool GetKlenBlock(int& count, std::string& data);
    // "KLEN " + params as a status-only modem command; true on result 0.
    bool PrintKlen(const std::string& params);

    // ---- device files and payment-type map ----

    // ---- programming data ----

private:
    std::mt19937 rng_;
};
