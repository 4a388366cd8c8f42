#pragma once
// The one way the shell tests (and the window benchmark) reach the main
// window's own fields. The fields the GUI thread alone uses are given by
// reference, to be read or set from the test's GUI thread as the window's
// code does; the line list, which the worker thread fills, only under its
// lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/MainWindow.h"

struct TfrmMainTestAccess {
    TfrmMain& w;

    std::unique_ptr<TFDComm>& FDComm() const { return w.FDComm; }
    QString& FFileName() const { return w.FFileName; }
    QString& FFDSerial() const { return w.FFDSerial; }
    std::string& FModemVersion() const { return w.FModemVersion; }
    std::int32_t& FKlenCount() const { return w.FKlenCount; }
    QDateTime& FKlenFrom() const { return w.FKlenFrom; }
    QDateTime& FKlenTo() const { return w.FKlenTo; }
    std::int32_t& FDocMin() const { return w.FDocMin; }
    std::int32_t& FDocMax() const { return w.FDocMax; }
    std::int32_t& FZMin() const { return w.FZMin; }
    std::int32_t& FZMax() const { return w.FZMax; }
    int& FHeaderLength() const { return w.FHeaderLength; }
    std::chrono::steady_clock::time_point& FStartTime() const { return w.FStartTime; }
    // The last line index the memo shows.
    std::int32_t FLastShown() const { return w.FLastShown; }
    int FCancelRequest() const { return w.FCancelRequest.load(); }

    // Appends a line to the line list, as the device's bytes.
    void AddLine(std::string_view bytes) const {
        std::lock_guard lock(w.FLinesLock);
        w.FLines.Add(bytes);
    }
    // Heap bytes held by the line list.
    std::size_t LinesHeapBytes() const {
        std::lock_guard lock(w.FLinesLock);
        return w.FLines.HeapBytes();
    }
    void PostShow(std::int32_t index) const { w.PostShow(index); }
};

inline TfrmMainTestAccess Inside(TfrmMain& w) { return {w}; }
