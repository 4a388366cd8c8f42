#pragma once
// The device writer: a worker over its own serial device link. Its thread
// body connects, logs in to the modem part when asked, reads the device type,
// waits for the fiscal part (setting the clock after a RAM reset), then
// serves its mode: the KLEN read (mode 0) or print (mode 1) for a journal
// container, and the device-data read and write for the other containers.
//
// Use from the GUI thread:
//   auto* w = new TFDDataWriterRS(portPath, TFDDataWriter::wmRead, "", &gui, &ui);
//   w->OnProgress = ...; w->OnError = ...; w->OnDone = ...;
//   w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, params));
//   w->Start();   // the writer frees itself when the job ends
// The progress handler of the KLEN read runs in the worker thread; the other
// events run in the GUI thread. Lines are taken with
// sender->FindData<TFDD_Journal>()->TakeLines().

#include <cstdint>
#include <memory>
#include <string>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDData.h"

class TFDComm;

class TFDDataWriterRS : public TFDDataWriter {
public:
    // The link is made for port (a device path) with the speed not yet known.
    TFDDataWriterRS(const std::string& port, std::uint8_t mode, std::string fileName,
                    GuiDispatcher* gui = nullptr, UiServices* ui = nullptr);
    // A ready-made link (a test's link over a scripted port, for instance).
    TFDDataWriterRS(std::unique_ptr<TFDComm> link, std::uint8_t mode, std::string fileName,
                    GuiDispatcher* gui = nullptr, UiServices* ui = nullptr);
    ~TFDDataWriterRS() override;

    std::unique_ptr<TFDComm> FDComm;  // the worker's own link, never shared

    // Asks for the modem password and logs in; runs in the GUI thread.
    void ModemLogin();

    static constexpr const char* kPasswordCaption = "Достъп до модема - изисква се парола!";
    static constexpr const char* kPasswordPrompt = "Моля въведете парола за достъп до модема";

protected:
    void Execute() override;

    // The device job of modes 0 and 1 (everything between the thread body's
    // handler and the closing of the port).
    void RunDeviceJob();
    void Prologue();
    void JournalRead(TFDD_Journal& j);
    void JournalPrint(TFDD_Journal& j);

    // ---- device-data branches (the containers other than the journal) ----
    // Mode 0, before the journal read: device information, header lines,
    // payment types, departments, cashiers, yes/no parameters, PLUs,
    // customers, each on FindData of its class.
    void ReadDataBranches();  // FDDataJobs.cpp
    // Mode 0, after the journal read, when FileName is set: the save.
    void SaveReadData() { SaveToFile(FileName); }
    // Mode 1, first, when FileName is set: the load.
    void LoadDataToWrite();  // FDDataJobs.cpp; also plans the steps anew
    // Mode 1, before the journal print: header lines, payment types,
    // departments, cashiers, yes/no parameters, PLUs, customers.
    void WriteDataBranches();  // FDDataJobs.cpp

private:
    void ReadKlen(TFDD_Journal& j);
    void ReadOldJournal(TFDD_Journal& j);
    // TotalSteps: fixed steps plus every container's, clamped to what it
    // holds.
    void PlanSteps(std::int64_t fixed);
};
