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
#include "devicelink/FDRecords.h"
#include "devicelink/FDStateRecords.h"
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
    // The port timeouts every exchange relies on.
    static platform::SerialTimeouts StandardTimeouts();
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
    // cmd and answer are UTF-8 (Windows-1251 on the wire). Never throws: the
    // reason of a failure is in LastError, the time taken after success. A
    // command holding CR or LF is refused (code 5) before anything is sent.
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
    // One command frame to the fiscal part and its checked answer. Data: in,
    // the payload (at most 255 bytes); out, the answer's data (for the
    // status command 0x70 the status byte first). LastError empty on success.
    bool SendFDCommand(std::uint8_t cmd, std::uint8_t devType, TCmdBuffer& data);
    // Appends the frame checksum over the bytes from index 2 on (nothing for
    // a frame of 2 bytes or fewer).
    static void AddChecksum(TCmdBuffer& frame);
    // One status poll of the fiscal part (the modem ping for text devices).
    TFDResult GetFDStatus(std::uint8_t devType);
    static void FDErrorText(std::uint8_t code, std::string& text);
    // Polls every 500 ms until ready or the limit runs out; results 1, 3 and
    // 5 set the limit to 1 s, result 4 to 10 s. Returns the last poll's code.
    TFDResult WaitFDReady(std::uint8_t devType, int timeoutSec);

    // ---- identity, state, counters and clock ----
    // Sets DeviceType from "INFO TYPE" (0 for an unknown answer, still true).
    bool ReadDeviceType();
    std::uint8_t GetDeviceClass() const;
    // The one-line INFO queries; the text is UTF-8.
    bool ReadFDSerial(std::string& s);      // "INFO FDIN"
    bool ReadFMNumber(std::string& s);      // "INFO FMIN"
    bool ReadModemSerial(std::string& s);   // "INFO SN"
    bool ReadModemModel(std::string& s);    // "INFO HW"
    bool ReadModemVersion(std::string& s);  // "VER"
    bool ReadSimIMSI(std::string& s);       // "INFO IMSI"
    bool ReadSimICCID(std::string& s);      // "INFO ICCID"
    // Model (UTF-8) and print-line length in characters.
    bool ReadDeviceInfo(std::uint8_t devType, std::string& model, std::uint8_t& lineLength);
    // Sets the device clock to the calendar values of dt (the weekday is
    // computed from the date; dt.dayOfWeek is not used).
    bool SetDateTime(std::uint8_t devType, const platform::LocalDateTime& dt);
    // "SET TIME yy/mm/dd,hh:nn:ss+00", then waits up to 60 s for readiness.
    bool SetModemTime(const platform::LocalDateTime& dt);
    bool ReadDocumentCount(std::uint8_t devType, std::int32_t& count);
    bool ReadJournalLine(std::uint8_t devType, std::uint16_t offset, TFD_JournalLine& line);
    bool ReadFiscalState(std::uint8_t devType, TFD_FiscalState& state);
    // "INFO KLEN": the document count of the active KLEN and its first and
    // last date-time (default-constructed, year 0, when not read). False:
    // the device does not support the KLEN; a count of 0 or less: no KLEN.
    bool GetKlenInfo(std::int32_t& count, platform::LocalDateTime& first, platform::LocalDateTime& last);

    // ---- KLEN stream and print ----
    // params: the request parameter string (UTF-8; sent as Windows-1251, a
    // NUL character as a blank). Count is the size of the first block; a
    // refused count line leaves its value there (-1 when it is no number).
    bool StartKlenRead(const std::string& params, int& count);
    // In: count announced for this block; out: the size of the next one.
    // Data: the block's text as UTF-8 (Windows-1251 on the wire, NULs
    // dropped); on failure it keeps what was read.
    bool GetKlenBlock(int& count, std::string& data);
    // "KLEN " + params as a status-only modem command; true on result 0.
    bool PrintKlen(const std::string& params);

    // ---- device-file records ----
    // The text records of the device files: lines of a key and
    // comma-separated fields, CR LF between lines. Texts are UTF-8 here; the
    // byte rules (widths, control bytes) apply to their Windows-1251 form.
    static std::string EscapeText(const std::string& text);
    static std::string UnescapeText(const std::string& text);
    // The parsers start from a clean record, take no as the record's number
    // where the text names none, and on failure leave the reason in
    // LastError (the fields converted before it stay in the record).
    bool ParseCashier(std::int32_t no, const std::string& text, TFD_Cashier& cashier);
    bool ParseDepartment(std::int32_t no, const std::string& text, TFD_Department& dep);
    bool ParsePayment(std::int32_t no, const std::string& text, TFD_Payment& pay);
    bool ParsePlu(std::int32_t no, const std::string& text, TFD_PLU& plu);
    bool ParseCustomer(std::int32_t no, const std::string& text, TFD_Customer& cust);
    // The writers throw EAbort with the first failed check's message and
    // leave LastError alone; every line ends with CR LF. A vacant cashier or
    // department gives "".
    static std::string FormatCashier(const TFD_Cashier& cashier);
    static std::string FormatDepartment(const TFD_Department& dep);
    static std::string FormatPayment(const TFD_Payment& pay);
    static std::string FormatPlu(const TFD_PLU& plu);
    static std::string FormatCustomer(const TFD_Customer& cust);
    // Flag maps between the records and the text form.
    static std::uint8_t CashierFlagsFromText(std::uint32_t flags);
    static std::uint8_t CashierFlagsToText(std::uint32_t flags);
    static std::uint16_t ItemFlagsFromText(std::uint32_t flags);
    static std::uint16_t ItemFlagsToText(std::uint32_t flags);
    static std::uint8_t PayFlagsFromText(std::uint32_t flags);
    static std::uint8_t PayFlagsToText(std::uint32_t flags);

    // ---- device files and payment-type map ----
    // "LIST " + path: one entry per answer line (CR LF, CR or LF). With
    // firstWordOnly each entry is cut to its first word, without a leading
    // "/". The list is cleared first and stays empty after a failure.
    bool ListFiles(const std::string& path, std::vector<std::string>& list, bool firstWordOnly);
    // "GET " + path + " " + key; the value is the answer's data part (UTF-8).
    bool GetFileValue(const std::string& path, const std::string& key, std::string& value);
    // Bank 1 ("1" + key), and bank 2 ("2" + key) when bank 1 fails.
    bool GetFileValue2(const std::string& path, const std::string& key, std::string& value);
    // "PUT " + path + " " + key, then the value in its own framed exchange;
    // true when the device confirmed it. A path or key holding a blank or a
    // control character is refused before anything is sent.
    bool PutFileValue(const std::string& path, const std::string& key, const std::string& value);
    // Bank 1, and bank 2 only when bank 1 was written.
    bool PutFileValue2(const std::string& path, const std::string& key, const std::string& value);
    // The payment-type map, one entry per payment type (entry i for type
    // i + 1), sized by the caller; the form is chosen by the modem version.
    bool ReadPayMap(std::vector<std::uint8_t>& map);
    bool WritePayMap(const std::vector<std::uint8_t>& map);
    // True when text can stand in a device-file path or key as it is: not
    // empty, no blank, no control character.
    static bool IsPlainFileName(const std::string& text);

    // ---- programming data ----
    // Read and write the device's programming data into the records of
    // FDRecords.h. The first argument is the device type (callers pass
    // DeviceType): binary frames for 1, 2 and 3, device files or text
    // commands for 5, 6 and 7, a "not supported" text for the types an
    // operation does not serve. False leaves the reason in LastError.
    // Texts in the records are UTF-8; money travels as whole hundredths.

    // The sixteen yes/no parameters, parameter 1 first.
    using TBoolParams = std::array<bool, 16>;

    // Header and footer lines; lines the read does not reach keep the
    // caller's values.
    bool ReadAdvLines(std::uint8_t devType, TFD_AdvLines& lines);
    bool ReadPayments(std::uint8_t devType, TFD_Payments& pay);
    // Type 1 always writes four names of 6 characters; types 2 and 3 ask
    // the device for its layout first; types 6 and 7 write pay.Count
    // records (1 to 11), going on past a failure, and give true only when
    // every one was written (LastError: the first failure).
    bool WritePayments(std::uint8_t devType, TFD_Payments pay);
    bool ReadBoolParams(std::uint8_t devType, TBoolParams& params);
    bool WriteBoolParams(std::uint8_t devType, const TBoolParams& params);
    // Flag maps between the binary devices' bytes and the record flags.
    static std::uint8_t AdvFlagsFromDevice(std::uint8_t attr);
    static std::uint16_t DepFlagsFromDevice(std::uint8_t flags);
    static std::uint8_t DepFlagsToDevice(std::uint16_t flags);

    bool GetDepartmentCount(std::uint8_t devType, std::uint16_t& count);
    bool ReadDepartment(std::uint8_t devType, std::uint16_t no, TFD_Department& dep);
    // Type 1 clamps out-of-range groups and payment type to defaults and
    // refuses a price whose hundredths do not fit the wire; type 6 sends
    // the record as it is (its writer checks it).
    bool WriteDepartment(std::uint8_t devType, TFD_Department dep);
    bool GetCashierCount(std::uint8_t devType, std::uint16_t& count);
    bool ReadCashier(std::uint8_t devType, std::uint16_t no, TFD_Cashier& cashier);
    bool WriteCashier(std::uint8_t devType, TFD_Cashier cashier);

    bool GetPluNameLength(std::uint8_t devType, std::uint16_t& len);
    bool GetPluCount(std::uint8_t devType, std::uint16_t& count);
    bool ReadPlu(std::uint8_t devType, std::int32_t no, TFD_PLU& plu);
    // nameLen: the PLU name width to send on type 1 (GetPluNameLength).
    bool WritePlu(std::uint8_t devType, TFD_PLU plu, std::uint8_t nameLen);
    bool GetCustomerNameLength(std::uint8_t devType, std::uint16_t& len);
    bool GetCustomerCount(std::uint8_t devType, std::uint16_t& count);
    bool ReadCustomer(std::uint8_t devType, std::int32_t no, TFD_Customer& cust);
    bool WriteCustomer(std::uint8_t devType, TFD_Customer cust);

private:
    // How one sending of a binary frame ended when it did not fail.
    enum class TFDAttempt { Answered, Busy };
    // One sending of SendFDCommand's built frame and the reading of its
    // answer into data; t0 is when the whole command began. A failure
    // throws, its text meant for LastError.
    TFDAttempt ExchangeFDFrame(const TCmdBuffer& frame, std::uint8_t cmd, std::uint8_t devType, std::int64_t t0,
                               TCmdBuffer& data);

    std::mt19937 rng_;
};
