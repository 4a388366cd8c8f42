#pragma once
// The container of one KLEN request and the lines received for it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devicedata/FDData.h"

class TFDD_Journal : public TFDData {
public:
    // Kinds.
    enum : std::uint8_t {
        jkKlen = 1,       // the KLEN: read with "SKLEN ", printed with "KLEN "
        jkOldJournal = 2  // the older electronic journal of a cash register, read line by line
    };

    TFDD_Journal(std::uint8_t kind, std::string params);

    std::uint8_t LineLength = 0;  // the device's print-line length; set by the read
    std::uint8_t Kind;
    std::string Params;           // the request parameter string, sent unchanged

    std::int32_t GetStepCount(TFDComm* fdComm) override;

    // The worker adds lines and the event handlers take them, possibly from
    // another thread: every method below locks.

    // Moves every complete line at the front of buf to the waiting lines and
    // leaves the unfinished tail in buf. CR, LF and CR LF each end one line;
    // LF CR ends two. A CR at the very end of buf and an LF at the start of the
    // next buf end one line together, so the lines never depend on how the
    // stream was cut into blocks.
    void TakeCompleteLines(std::string& buf);
    // The end of the stream: a non-empty unfinished tail is the last line.
    void FlushTail(std::string& buf);

    // Takes all waiting lines out (the list is left empty).
    std::vector<std::string> TakeLines();
    std::size_t LineCount() const;
    void AddLine(std::string line);

private:
    // The lines received and not yet handed on, in order, each without its
    // line end, UTF-8 as the link delivers them; guarded by linesLock_.
    std::vector<std::string> lines_;
    mutable std::mutex linesLock_;
    // The previous cut ended on a CR that was the last character of its
    // buffer: an LF that comes first next time belongs to that line end.
    bool pendingCR_ = false;
};
