#pragma once
// The simulated device's programming data: header and footer lines, payment
// names, yes/no parameters, departments, cashiers and PLUs of the binary
// fiscal part, kept as a record model so that what was written reads back;
// and, for the text device types, a filler that puts the same kinds of data
// into the device files (text records) and the header lines into the
// "get xregs" answer.
//
// Binary commands served (byte i of the data counted from 0; numbers
// big-endian; names in the device code page, blank-padded):
//   0x11        header lines: ECR 8 records, printer records 1-6; a record is
//               the attribute byte and the line (HeaderLineLength() bytes)
//   0x17        printer, no payload: header-line records 7-10
//               ECR, payload BE16 number: the department record (30 bytes):
//               0 number, 2 BE32 price (hundredths, signed), 6 group - 1,
//               7 VAT group - 1, 8-11 zero, 12 name (12), 24 payment type,
//               25 flag byte, 26-29 zero
//   0x47 'G'    ECR: the department record as payload; stored
//   0x1A        ECR, payload BE16 number: the cashier record (20 bytes):
//               0 number, 2 name (12), 14 password (8 BCD digits), 18-19 zero
//   0x4A 'J'    ECR: the cashier record as payload; stored
//   0x16        ECR, payload BE16 number: the PLU record (23 + W bytes, W the
//               PLU name width): 0 number, 2 BE32 price, 6-9 zero, 10 group
//               - 1, 11 VAT group - 1, 12-15 zero, 16 name (W), 16+W payment
//               type - 1, 17+W department, 18+W flag byte, 4 zero bytes
//   0x46 'F'    ECR: the PLU record as payload (W = 12 or 18); stored
//   0x1B        payment names: ECR four BE16 values then four names of 6;
//               printer the names back to back (4 or 8 of one width)
//   0x4B 'K'    ECR: four BE16 values and four names of 6; stored
//   0x2B '+'    printer: the names back to back, as many and as wide as the
//               0x1B answer's; stored
//   0x13        ECR: the 16 yes/no parameter words
//   0x43 'C'    ECR: 16 words; stored
// A write whose payload does not fit its layout, or a number outside the
// device's range, is not answered (the device ignores it) and counted.
//
// Fixed answers of any length for the edge cases: SimBinary::SetAnswer.
// The counts the link reads come from SimBinary's 'P' and '<' answers
// (10 departments, 8 cashiers, 3000 PLUs, 18-character PLU names).
//
// Names and lines here are Windows-1251 bytes; the module converts to and
// from the device code page at the wire.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicesim/SimDevice.h"

namespace fdsim {

struct SimHeaderLine {
    std::string text;          // Windows-1251, as wide as the device keeps it
    std::uint8_t attr = 0xFF;  // the device's attribute byte
};

struct SimDepartment {
    std::uint16_t number = 0;
    std::int32_t price = 0;        // hundredths
    std::uint8_t groupByte = 0;    // group - 1
    std::uint8_t vatByte = 1;      // VAT group - 1
    std::string name;              // Windows-1251, 12 characters
    std::uint8_t payType = 1;      // 1 to 4, as the device keeps it
    std::uint8_t flags = 0;        // the device's flag byte
};

struct SimCashier {
    std::uint16_t number = 0;
    std::string name;                        // Windows-1251, 12 characters
    std::array<std::uint8_t, 4> password{};  // 8 BCD digits
};

struct SimPlu {
    std::uint16_t number = 0;
    std::int32_t price = 0;        // hundredths
    std::uint8_t groupByte = 0;    // group - 1
    std::uint8_t vatByte = 1;      // VAT group - 1
    std::string name;              // Windows-1251, as wide as it was written
    std::uint8_t payTypeByte = 0;  // payment type - 1
    std::uint8_t department = 1;
    std::uint8_t flags = 0;        // the device's flag byte
};

class SimProgData : public SimModule {
public:
    static constexpr int kDepartments = 10;  // as the 'P' answer reports them
    static constexpr int kCashiers = 8;
    static constexpr int kPlus = 3000;       // as the '<' answer reports them

    // Registers the binary commands with the installed SimBinary module
    // (which must be installed first) and fills the default model.
    static SimProgData& Install(SimDevice& dev);
    explicit SimProgData(SimDevice& dev);

    // ---- header and footer lines (thread-safe) ----
    // Line index 0 is header line 1. The binary answers cut or pad each
    // line to HeaderLineLength().
    void SetHeaderLine(int index, const std::string& cp1251, std::uint8_t attr);
    SimHeaderLine HeaderLine(int index) const;
    // Characters per header line in the binary answers (default 24 on the
    // ECR, 36 on a printer; 0: the default of the current type).
    void SetHeaderLineLength(int n);
    int HeaderLineLength() const;

    // ---- payment names (thread-safe) ----
    // The printer layout: count (4 or 8) names of the given width.
    void SetPrinterPayments(std::vector<std::string> cp1251Names, int width);
    std::vector<std::string> PrinterPayments() const;
    int PrinterPaymentWidth() const;
    std::array<std::string, 4> EcrPayments() const;
    std::array<std::uint16_t, 4> EcrPaymentValues() const;
    void SetEcrPayment(int index, const std::string& cp1251);

    // ---- yes/no parameters: the 16 words as kept (thread-safe) ----
    std::array<std::uint16_t, 16> BoolParams() const;
    void SetBoolParams(const std::array<std::uint16_t, 16>& words);

    // ---- departments, cashiers, PLUs (thread-safe) ----
    std::optional<SimDepartment> Department(int no) const;
    void SetDepartment(const SimDepartment& d);
    std::optional<SimCashier> Cashier(int no) const;
    void SetCashier(const SimCashier& c);
    std::optional<SimPlu> Plu(int no) const;
    void SetPlu(const SimPlu& p);
    // The name width of the 0x16 answer (12 or 18; default 18).
    void SetPluNameWidth(int w);

    // Writes the device ignored because their payload did not fit.
    int RefusedWrites() const;

    // ---- the text device types ----
    // Fills the device files with a plausible set of text records: payment
    // types in "/fd0/4/pay" (1, 2 and 5 set by the user, the rest empty)
    // and "/fd0/4/pay2" (factory records, 1 to 11), departments 1 to 100 in
    // "/fd0/4/dep" (1 to 3 named, the rest vacant), cashiers 1 to 30 in
    // "/fd0/4/oper" (1 and 2 named, the rest vacant), PLUs 1, 2 and 17 in
    // "/sd0/db0", customers 1 and 9 in "/sd0/db2", the FUVAS department's
    // name under "vname" of "/fd0/2/audit" (both banks), and the header
    // lines as the "ROWS" document of "n_snd"; and the "get xregs" answer
    // with the first four header lines (SetXRegsLines).
    void FillDeviceFiles();
    // Replaces SimBinary's "get xregs" answer by one with the given status,
    // the lines as "r0", "r1", ... and the fiscal state's XR counter.
    void SetXRegsLines(const std::vector<std::string>& cp1251Lines, const std::string& status = "1");

private:
    std::optional<std::string> Command(std::uint8_t cmd, std::string_view payload);
    std::string HeaderRecords(int first, int count) const;
    int LineLengthLocked() const;
    bool IsEcr() const;

    SimDevice& dev_;
    mutable std::mutex mu_;
    std::array<SimHeaderLine, 10> lines_;
    int lineLength_ = 0;
    std::vector<std::string> printerPays_;
    int printerPayWidth_ = 12;
    std::array<std::string, 4> ecrPays_;
    std::array<std::uint16_t, 4> ecrPayValues_{};
    std::array<std::uint16_t, 16> boolParams_{};
    std::map<int, SimDepartment> departments_;
    std::map<int, SimCashier> cashiers_;
    std::map<int, SimPlu> plus_;
    int pluNameWidth_ = 18;
    int refused_ = 0;
};

}  // namespace fdsim
