#include "devicedata/FDDataWriterRS.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "devicedata/FDDJobSupport.h"
#include "devicelink/FDCommUnit.h"
#include "platform/Clock.h"

namespace {

// Hand-outs during the KLEN read: only when more than this many lines wait
// and more than this much time has passed since the last one, so the stream
// is never slowed down by the window.
constexpr std::size_t kHandOutLines = 100;
constexpr std::int64_t kHandOutMs = 500;
// The older journal hands lines out more often: it is read line by line.
constexpr std::size_t kOldJournalHandOutLines = 10;
// The limit of the fiscal status poll in the worker, in seconds.
constexpr int kReadyWaitSec = 10;
// Pause between two polls while the device prints.
constexpr int kPrintPollMs = 500;

// Follows the failure of a KLEN block: the lines shown are not the whole
// selection.
constexpr const char* kKlenEndedEarly = "Четенето е прекъснато преди края на КЛЕН.";

using fddjob::LoopStep;

}  // namespace

TFDDataWriterRS::TFDDataWriterRS(const std::string& port, std::uint8_t mode, std::string fileName,
                                 GuiDispatcher* gui, UiServices* ui)
    : TFDDataWriter(mode, std::move(fileName), gui, ui), FDComm(std::make_unique<TFDComm>(port, 0)) {}

TFDDataWriterRS::TFDDataWriterRS(std::unique_ptr<TFDComm> link, std::uint8_t mode,
                                 std::string fileName, GuiDispatcher* gui, UiServices* ui)
    : TFDDataWriter(mode, std::move(fileName), gui, ui), FDComm(std::move(link)) {}

// The link goes first (closing its port), then the containers with the base.
TFDDataWriterRS::~TFDDataWriterRS() { FDComm.reset(); }

void TFDDataWriterRS::ModemLogin() {
    std::optional<std::string> password;
    if (Ui) password = Ui->askPassword(kPasswordCaption, kPasswordPrompt);
    if (!password) throw EAbort(kCancelText);
    const bool ok = FDComm->Login(*password);
    // The password lives no longer than this call.
    std::fill(password->begin(), password->end(), '\0');
    password.reset();
    if (!ok) throw EAbort("Неуспешен логин!\r\n" + FDComm->LastError);
}

void TFDDataWriterRS::Execute() {
    RunJob([this] {
        if (Mode == wmLoadFile || Mode == wmSaveFile) {
            // The device is not touched in the file modes.
            ExecuteFileMode();
            return;
        }
        try {
            RunDeviceJob();
        } catch (...) {
            FDComm->ClosePort();  // closed before the failure is reported
            throw;
        }
        FDComm->ClosePort();
    });
}

void TFDDataWriterRS::RunDeviceJob() {
    Prologue();

    PlanSteps(2);

    if (Mode == wmRead) {
        ReadDataBranches();
        if (auto* j = FindData<TFDD_Journal>()) JournalRead(*j);
        if (!FileName.empty()) SaveReadData();
    } else if (Mode == wmWrite) {
        if (!FileName.empty()) LoadDataToWrite();
        WriteDataBranches();
        if (auto* j = FindData<TFDD_Journal>()) JournalPrint(*j);
    }
}

void TFDDataWriterRS::Prologue() {
    TotalSteps = 10;
    StatusText = "Свързване с устройството";
    Synchronize([this] { StepIt(); });

    bool needPassword = false;
    if (!FDComm->AutoConnect(needPassword, false))
        throw EAbort("Не е намерено устройство!\r\n\r\n" + FDComm->LastError);
    if (needPassword) Synchronize([this] { ModemLogin(); });

    if (!FDComm->ReadDeviceType())
        throw EAbort("Грешка при четене \"ФУ - Тип\"\r\n\r\n" + FDComm->LastError);

    const std::uint8_t type = FDComm->DeviceType;
    switch (FDComm->WaitFDReady(type, kReadyWaitSec)) {
    case fdrOk:
    case fdrPassword:
        break;
    case fdrBusy:
        throw EAbort("Фискалното устройството е заето!\r\n" + FDComm->LastError);
    case fdrDeviceError:
        // Taken as the memory error after a RAM reset: the clock is set to
        // the computer's and the fiscal part must then answer ready.
        if (!FDComm->SetDateTime(type, platform::LocalNow()))
            throw EAbort("Неуспешно сверяване часовника на ФУ!\r\n" + FDComm->LastError + "\r\n" +
                         "Опит за сверяване след грешка за нулиран RAM!");
        if (FDComm->WaitFDReady(type, kReadyWaitSec) != fdrOk)
            throw EAbort("Неуспешно сверяване часовника на ФУ!\r\n" + FDComm->LastError + "\r\n" +
                         "ФУ не отговаря коректно след сверяване!");
        break;
    case fdrNoAnswer:
        throw EAbort("Фискалното устройството не отговаря!\r\n" + FDComm->LastError + "\r\n\r\n" +
                     "Има връзка с модема но не и с фискалното устройство!" + "\r\n" +
                     "Моля проверете дали фискалното устройство не е изключено!");
    default:
        throw EAbort("ФУ не отговаря! Системна грешка!\r\n" + FDComm->LastError);
    }
}

void TFDDataWriterRS::JournalRead(TFDD_Journal& j) {
    if (j.Kind == TFDD_Journal::jkKlen)
        ReadKlen(j);
    else if (j.Kind == TFDD_Journal::jkOldJournal)
        ReadOldJournal(j);
}

void TFDDataWriterRS::PlanSteps(std::int64_t fixed) {
    std::int64_t total = fixed;
    for (const auto& item : Items) total += item->GetStepCount(FDComm.get());
    TotalSteps = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(total, 0, std::numeric_limits<std::int32_t>::max()));
}

void TFDDataWriterRS::ReadKlen(TFDD_Journal& j) {
    std::string model;
    std::uint8_t lineLen = 0;
    if (!FDComm->ReadDeviceInfo(FDComm->DeviceType, model, lineLen))
        throw EAbort("Грешка при четене \"ФУ - Модел\"\r\n" + FDComm->LastError + "\r\n");
    j.LineLength = lineLen;

    int count = 0;
    if (!FDComm->StartKlenRead(j.Params, count))
        throw EAbort("Грешка при четене \"КЛЕН\"\r\n" + FDComm->LastError + "\r\n");

    // The steps of the journal reads run in the worker thread.
    const auto step = [this] { StepIt(); };
    std::string buf;
    std::string data;
    std::int64_t t0 = FDComm->Clock->NowMs();
    while (count > 0) {
        data.clear();
        if (!FDComm->GetKlenBlock(count, data)) {
            const std::string failure =
                "Грешка при четене \"КЛЕН\"\r\n" + FDComm->LastError + "\r\n" + kKlenEndedEarly;
            // The lines received before the failure must reach the window:
            // after the error event the journal is freed unseen. Every
            // complete line the device sent (those of the part of the failed
            // block that did arrive included) is handed out with one more
            // progress step. The unfinished tail is dropped: it is the cut-off
            // start of a line, and shown or saved it could not be told from
            // a whole line of the tape. Nothing after the failure is read:
            // the stream is out of step.
            buf += data;
            j.TakeCompleteLines(buf);
            if (j.LineCount() > 0) LoopStep(step);
            throw EAbort(failure);
        }
        buf += data;
        j.TakeCompleteLines(buf);
        if (j.LineCount() > kHandOutLines && FDComm->Clock->NowMs() - t0 > kHandOutMs) {
            if (!LoopStep(step)) break;
            t0 = FDComm->Clock->NowMs();
        }
    }
    j.FlushTail(buf);
}

void TFDDataWriterRS::ReadOldJournal(TFDD_Journal& j) {
    std::string model;
    std::uint8_t lineLen = 0;
    if (!FDComm->ReadDeviceInfo(FDComm->DeviceType, model, lineLen))
        throw EAbort("Грешка при четене \"ФУ - Модел\"\r\n" + FDComm->LastError + "\r\n");
    j.LineLength = lineLen;

    const auto step = [this] { StepIt(); };
    // Wider than the device's 16-bit offsets: a 16-bit offset wraps round
    // on a journal near 64 KiB and the loop would never end.
    std::uint32_t offset = 0;
    for (;;) {
        TFD_JournalLine line;
        const std::uint32_t asked = offset;
        if (!FDComm->ReadJournalLine(FDComm->DeviceType, static_cast<std::uint16_t>(asked), line))
            throw EAbort("Грешка при четене \"ЕКЛ\"\r\n\r\n" + FDComm->LastError);
        if (line.Offset < line.Size) j.AddLine(line.Text);
        offset += static_cast<std::uint32_t>(j.LineLength) + 2;
        if (j.LineCount() > kOldJournalHandOutLines && !LoopStep(step)) break;
        if (line.Size == 0) break;
        if (static_cast<std::int64_t>(line.Size) - j.LineLength <= static_cast<std::int64_t>(asked)) break;
        // No offset beyond 16 bits can be asked for.
        if (offset > std::numeric_limits<std::uint16_t>::max()) break;
    }
}

void TFDDataWriterRS::JournalPrint(TFDD_Journal& j) {
    if (j.Kind != TFDD_Journal::jkKlen) return;
    if (!FDComm->PrintKlen(j.Params))
        throw EAbort("Грешка при печат \"КЛЕН\"\r\n" + FDComm->LastError + "\r\n");
    for (;;) {
        const TFDResult r = FDComm->PingModem();
        if (r == fdrOk) break;  // the device has finished printing
        if (r != fdrBusy) throw EAbort("Грешка при печат \"КЛЕН\"\r\n" + FDComm->LastError + "\r\n");
        // Still printing. A cancel ends the wait, not the print: the device
        // goes on on its own.
        if (!LoopStep([this] { Synchronize([this] { StepIt(); }); })) break;
        FDComm->Clock->SleepMs(kPrintPollMs);
    }
}
