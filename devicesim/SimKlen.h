#pragma once
// The simulated device's electronic control tape (KLEN): a tape of lines,
// the stream answer to "SKLEN " + parameters and the print request
// "KLEN " + parameters.
//
// The stream: CR LF, count line, block, then for each further block CR LF,
// count line, CR LF, block, and at the end CR LF "0" CR LF. The selected
// lines are joined, each followed by CR LF, and cut into blocks of a fixed
// size, so lines straddle blocks. A request the device refuses gets a single
// count line that is no number, holding the reason.
//
// Parameter string (what the device accepts):
//   date range:   yyyy-mm-ddThh:nn:ss " " yyyy-mm-ddThh:nn:ss " " [code]
//   number range: from " " to " " ["B"] [code]   ("B": Z-report numbers,
//                 else document numbers; new-type firmware only)
//   code:         "01", "Z0", "021", "022", "08", "02" or "01 4" (new-type
//                 firmware only; "01 4" selects the fiscal receipts)
// The firmware is of the new type when its version is not older than its
// own first part followed by ".1810.0.0".
//
// Tape lines are Windows-1251 bytes without CR or LF.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicesim/SimDevice.h"

namespace fdsim {

struct KlenDateTime {
    int year = 2024, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    auto operator<=>(const KlenDateTime&) const = default;
};

struct KlenLine {
    KlenDateTime at;          // the document's date and time
    std::int32_t docNo = 0;   // document number
    std::int32_t zNo = 0;     // the Z report that closes the document's period
    std::string docType;      // "01", "Z0", "021", "022", "08", "02"
    std::string text;         // Windows-1251 bytes, no CR or LF
};

struct KlenTapeOptions {
    int lines = 1000;
    KlenDateTime first{2024, 3, 1, 8, 0, 0};
    int secondsPerDoc = 420;
    std::int32_t firstDocNo = 1;
    std::int32_t firstZNo = 1;
    int docsPerZ = 20;        // a Z report closes every docsPerZ documents
};

// Faults of the stream, all off by default. Offsets count the block bytes
// sent in this stream (NULs added by nulEvery included).
struct KlenFaults {
    std::int64_t stallAtByte = -1;  // pause before this block byte ...
    int stallMs = 0;                // ... this long
    int missingCrAfterBlock = -1;   // after this block (0-based) the CR is left out
    std::int64_t dropAtByte = -1;   // the link drops: nothing more from this byte on
    int nulEvery = 0;               // a NUL after every n-th tape byte (counted in the block size)
    bool firstCountZero = false;    // announce 0 at once, whatever the selection
    std::optional<std::string> refusal;  // sent as the count line instead of the stream
};

// One request as the module received it.
struct KlenRequestRecord {
    bool print = false;       // "KLEN " (print) or "SKLEN " (read)
    std::string params;       // the exact bytes after the command word
};

// The parsed parameter string.
struct KlenSelection {
    enum class Range { Dates, Documents, ZReports };
    Range range = Range::Dates;
    KlenDateTime from, to;
    std::int64_t first = 0, last = 0;
    std::string docType;      // "" = all documents
    bool Matches(const KlenLine& line) const;
};

class SimKlen : public SimModule {
public:
    explicit SimKlen(SimDevice& dev);

    // ---- the tape (thread-safe) ----
    // By default 1000 generated lines (GenerateTape with its defaults).
    void SetTape(std::vector<KlenLine> lines);
    std::shared_ptr<const std::vector<KlenLine>> Tape() const;
    static std::vector<KlenLine> GenerateTape(const KlenTapeOptions& opts = {});
    // "INFO KLEN" text for the tape: document count, first and last
    // date-time ("125 01:03:2024 08.00.00,15:03:2024 18.30.00").
    std::string InfoKlenText() const;

    // ---- the answers ----
    void SetBlockSize(int bytes);             // default 1000
    int BlockSize() const;
    // Send at the line's real speed (10 bits a byte) instead of at once.
    void SetPaced(bool paced);
    // How long pings are answered "BUSY" after a print request.
    void SetPrintBusyMs(int ms);              // default 1500
    void SetFaults(KlenFaults f);
    KlenFaults Faults() const;
    // The refusal texts (the count line of a refused request).
    static constexpr std::string_view kBadParams = "ERROR 10: Invalid parameters";
    static constexpr std::string_view kNoData = "ERROR 11: No data";

    // ---- recording (thread-safe) ----
    std::vector<KlenRequestRecord> Received() const;
    std::optional<KlenRequestRecord> Last() const;
    int Prints() const;
    void ClearReceived();

    // ---- helpers shared with the tests ----
    // Parses a parameter string as the device does; nullopt when refused.
    static std::optional<KlenSelection> Parse(std::string_view params, bool newType);
    static bool IsNewTypeVersion(std::string_view version);
    // The stream text of the selected lines: each line followed by CR LF.
    static std::string Join(const std::vector<KlenLine>& lines);
    std::vector<KlenLine> Select(const KlenSelection& sel) const;

private:
    void HandleRead(SimContext& ctx);
    void HandlePrint(SimContext& ctx);
    void Record(bool print, std::string_view params);

    SimDevice& dev_;
    mutable std::mutex mu_;
    mutable std::shared_ptr<const std::vector<KlenLine>> tape_;  // null: the default, made on first use
    int blockSize_ = 1000;
    bool paced_ = false;
    int printBusyMs_ = 1500;
    KlenFaults faults_;
    std::vector<KlenRequestRecord> received_;
    int prints_ = 0;
};

// Registers the module and its two commands on the device.
SimKlen& InstallKlenModule(SimDevice& dev);

}  // namespace fdsim
