/*
 * Collects the lines of one journal request. The worker cuts each received block into lines with
 * TakeCompleteLines and ends the stream with FlushTail, while event handlers drain the lines with
 * TakeLines. One mutex guards the line list. GetStepCount plans progress from the lines already
 * waiting or else from the device.
 */
#include "devicedata/FDDJournal.h"

#include <limits>

#include "devicelink/FDCommUnit.h"

TFDD_Journal::TFDD_Journal(std::uint8_t kind, std::string params)
    : Kind(kind), Params(std::move(params)) {}

std::int32_t TFDD_Journal::GetStepCount(TFDComm* fdComm) {
    const std::size_t waiting = LineCount();
    // Waiting lines plan one step each plus one, so 5 lines give 6 steps; a count at or above the
    // 32-bit maximum is capped there.
    if (waiting > 0) {
        constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        return waiting >= kMax ? std::numeric_limits<std::int32_t>::max()
                               : static_cast<std::int32_t>(waiting + 1);
    }
    if (!fdComm) return 0;
    if (Kind == jkOldJournal) {
        std::string model;
        std::uint8_t lineLen = 0;
        TFD_JournalLine line;
        if (fdComm->ReadDeviceInfo(fdComm->DeviceType, model, lineLen) &&
            fdComm->ReadJournalLine(fdComm->DeviceType, 0, line))
            return static_cast<std::int32_t>(line.Size / (lineLen + 2));
        return 0;
    }
    return 1;
}

void TFDD_Journal::TakeCompleteLines(std::string& buf) {
    const std::size_t n = buf.size();
    const char* d = buf.data();
    std::size_t pos = 0;
    // An empty buf leaves the pending CR in place for the next block.
    if (pendingCR_ && n > 0) {
        if (d[0] == '\n') pos = 1;
        pendingCR_ = false;
    }
    std::size_t consumed = pos;

    std::lock_guard<std::mutex> lock(linesLock_);
    while (pos < n) {
        std::size_t end = pos;
        while (end < n && d[end] != '\r' && d[end] != '\n') ++end;
        if (end == n) break;  // no line end: the tail stays
        lines_.emplace_back(d + pos, end - pos);
        pos = end;
        if (d[pos] == '\r') {
            ++pos;
            if (pos == n)
                pendingCR_ = true;
            else if (d[pos] == '\n')
                ++pos;
        } else {
            ++pos;
        }
        consumed = pos;
    }
    // For example, "ab\r\ncd" yields the line "ab" and leaves "cd" in buf.
    if (consumed > 0) buf.erase(0, consumed);  // one deletion of the consumed prefix
}

void TFDD_Journal::FlushTail(std::string& buf) {
    pendingCR_ = false;
    if (buf.empty()) return;
    AddLine(std::move(buf));
    buf.clear();
}

std::vector<std::string> TFDD_Journal::TakeLines() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(linesLock_);
    out.swap(lines_);
    return out;
}

std::size_t TFDD_Journal::LineCount() const {
    std::lock_guard<std::mutex> lock(linesLock_);
    return lines_.size();
}

void TFDD_Journal::AddLine(std::string line) {
    std::lock_guard<std::mutex> lock(linesLock_);
    lines_.push_back(std::move(line));
}
