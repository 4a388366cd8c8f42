// The KLEN read, print, cancel and save. A read or print runs in a device
// writer of its own; its lines reach the memo in batches through posted
// events, so the window stays live while a long tape streams in.

#include <cassert>

#include <QCoreApplication>
#include <QComboBox>
#include <QSaveFile>
#include <QToolBar>

#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "platform/Cp1251.h"
#include "shell/KlenParams.h"
#include "shell/MainWindow.h"
#include "shell/ShellHooks.h"
#include "shell/ShellStyle.h"

namespace {

using shell::kRed;

// The slices of handed-over lines the GUI thread stores. A slice ends once
// kSliceTime has passed: with the show request after it and the paint that
// follows, it stays within one 16 ms frame, the goal of the window's longest
// hand-out, so the window answers input while a large last batch goes in.
// The clock is read after every kSliceStepLines lines: converting and storing
// that many takes a fraction of a millisecond, so a slice overruns its time
// by little, and the clock is not read once a line.
constexpr auto kSliceTime = std::chrono::milliseconds(6);
constexpr std::size_t kSliceStepLines = 1000;

std::int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

klen::Criteria TfrmMain::CurrentCriteria() const {
    klen::Criteria c;
    c.dateBarVisible = !tbarKlenDate->isHidden();
    c.numberBarVisible = !tbarKlenNumb->isHidden();
    c.paramsBarVisible = !tbarKlenPrms->isHidden();
    c.periodType = cbPeriodTyp->currentIndex();
    c.docType = cbDocTyp->currentIndex();
    c.from = GetDateTimeFrom();
    c.to = GetDateTimeTo();
    c.numberFrom = GetNumberFrom();
    c.numberTo = GetNumberTo();
    return c;
}

QString TfrmMain::RangeLetter() const { return klen::RangeLetter(CurrentCriteria()); }
QString TfrmMain::DocTypeSuffix() const { return klen::DocTypeSuffixOf(CurrentCriteria()); }

std::size_t TfrmMain::LineCount() const {
    std::lock_guard lock(FLinesLock);
    return FLines.size();
}

// ---- update handlers ----

void TfrmMain::ATarvelinUpdate() {
    const bool visible = !tbarKlenDate->isHidden() || !tbarKlenNumb->isHidden();
    ATarvelin->setVisible(visible);
    APrintKlen->setVisible(visible);
}

void TfrmMain::ASaveToFileUpdate() { ASaveToFile->setEnabled(LineCount() > 0 && AReadFDData->isEnabled()); }

// ---- checks ----

bool TfrmMain::CheckKlenParams() {
    QString warning;
    if (!tbarKlenDate->isHidden()) {
        const QDateTime from = GetDateTimeFrom();
        const QDateTime to = GetDateTimeTo();
        if (to < from)
            warning = QStringLiteral("Невалиден времеви период!");
        else if (from > FKlenTo || to < FKlenFrom)
            warning = QStringLiteral("За избрания перод не съществуват данни!");
    }
    if (warning.isEmpty() && !tbarKlenPrms->isHidden() && !tbarKlenNumb->isHidden()) {
        const std::int32_t from = GetNumberFrom();
        const std::int32_t to = GetNumberTo();
        const int type = cbPeriodTyp->currentIndex();
        if (from > to)
            warning = QStringLiteral("Невалиден интервал документи!");
        else if (type == klen::ptDocNumbers && (from > FDocMax || to < FDocMin))
            warning = QStringLiteral("За избрания перод не съществуват данни!");
        else if (type == klen::ptZReports && (from > FZMax || to < FZMin))
            warning = QStringLiteral("За избрания перод не съществуват данни!");
    }
    if (warning.isEmpty()) return true;
    shell::ShowWarning(this, warning);
    return false;
}

// ---- starting a job ----

void TfrmMain::ATarvelinExecute() {
    if (!ATarvelin->isEnabled() || FJobRunning) return;
    StatusMemo->setFocus();
    // The memo lets go of the old lines while they are still there to
    // read: it announces the text it removes.
    ClearBelowHeader();
    {
        std::lock_guard lock(FLinesLock);
        FLines.clear();
    }
    FLastShown = -1;
    SetStatusText(QString());
    FStartTime = std::chrono::steady_clock::now();
    ASaveToFileUpdate();

    if (!CheckKlenParams()) return;
    const klen::Criteria c = CurrentCriteria();
    const std::optional<QString> request = klen::BuildRequest(c);
    const std::optional<QString> fileName = klen::BuildFileName(c, FFDSerial);
    if (!request || !fileName) return;
    FFileName = *fileName;
    StartKlenJob(TFDDataWriter::wmRead, *request);
}

void TfrmMain::APrintKlenExecute() {
    if (!APrintKlen->isEnabled() || FJobRunning) return;
    ClearBelowHeader();  // before the lines go, as for the read
    {
        std::lock_guard lock(FLinesLock);
        FLines.clear();
    }
    FLastShown = -1;
    FStartTime = std::chrono::steady_clock::now();
    ASaveToFileUpdate();

    if (!CheckKlenParams()) return;
    const klen::Criteria c = CurrentCriteria();
    if (!tbarKlenPrms->isHidden() && c.docType == klen::kDocTypeStructured) {
        shell::ShowWarning(this, QStringLiteral("Структурираният вид не се поддържа при печат!\r\n"
                                                "Моля променете критериите за печат."));
        return;
    }
    const std::optional<QString> request = klen::BuildRequest(c);
    if (!request) return;
    StartKlenJob(TFDDataWriter::wmWrite, *request);
}

void TfrmMain::StartKlenJob(std::uint8_t mode, const QString& request) {
    // Messages of an earlier job must not act on this one's lines.
    QCoreApplication::removePostedEvents(this, WM_KLEN_LINES);
    QCoreApplication::removePostedEvents(this, WM_KLEN_SHOW);
    QCoreApplication::removePostedEvents(this, WM_KLEN_DONE);
    FShowPending = false;
    FShowPendingIndex = -1;
    FReadDone = false;
    FHandOver = {};
    FHandOverTaken = 0;

    EnableControls(false);
    FJobRunning = true;
    auto* writer = new TFDDataWriterRS(GetComPort(), mode, std::string(), &shell::Dispatcher(), &FUi);
    writer->OnProgress = [this](TFDDataWriter* s) { WriterProgress(s); };
    writer->OnError = [this](TFDDataWriter* s) { WriterError(s); };
    writer->OnDone = [this](TFDDataWriter* s) { WriterDone(s); };
    writer->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, request.toStdString()));
    // The writer frees itself; the window meets it again only as the sender
    // of its events.
    writer->Start();
}

void TfrmMain::ACancelReadExecute() { FCancelRequest = 1; }

// ---- the writer's events ----

std::int32_t TfrmMain::HandOver(TFDDataWriter* sender) {
    // Only the completion hands lines over, once a job: nothing waits here.
    assert(FHandOver.empty() && FHandOverTaken == 0);
    if (auto* journal = sender->FindData<TFDD_Journal>()) FHandOver = journal->TakeLines();
    return static_cast<std::int32_t>(LineCount() + FHandOver.size()) - 1;
}

bool TfrmMain::StoreSlice() {
    const auto t0 = std::chrono::steady_clock::now();
    while (FHandOverTaken < FHandOver.size() && std::chrono::steady_clock::now() - t0 < kSliceTime) {
        const std::size_t to = std::min(FHandOver.size(), FHandOverTaken + kSliceStepLines);
        StoreLines(FHandOver, FHandOverTaken, to);
        FHandOverTaken = to;
    }
    if (FHandOverTaken < FHandOver.size()) return true;
    FHandOver = {};
    FHandOverTaken = 0;
    return false;
}

void TfrmMain::StoreLines(std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    // Converted back to the device's bytes before the lock is taken, so
    // that a paint or a show request waits only for the copy.
    std::string bytes;
    std::vector<std::size_t> ends;
    ends.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        bytes += platform::Utf8ToCp1251(lines[i]);
        ends.push_back(bytes.size());
        std::string().swap(lines[i]);
    }
    std::lock_guard lock(FLinesLock);
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        FLines.Add(std::string_view(bytes).substr(start, end - start));
        start = end;
    }
}

bool TfrmMain::StoreWaitingLines(TFDDataWriter* sender) {
    auto* journal = sender->FindData<TFDD_Journal>();
    if (!journal) return false;
    std::vector<std::string> lines = journal->TakeLines();
    StoreLines(lines, 0, lines.size());
    return true;
}

// In the worker thread during the read loop, in the GUI thread otherwise:
// it touches no control.
void TfrmMain::WriterProgress(TFDDataWriter* sender) {
    if (FCancelRequest > 0) sender->Cancel();
    // Stored at once, before the lines message: no GUI event waits for it.
    // Only the completion, the writer's last event, hands lines over, so
    // none of these can overtake lines still waiting there.
    if (!StoreWaitingLines(sender)) return;
    QCoreApplication::postEvent(this, new TKlenMessage(WM_KLEN_LINES, static_cast<std::int32_t>(LineCount()) - 1));
}

void TfrmMain::WriterDone(TFDDataWriter* sender) {
    // The writer frees the journal after this call: its last lines are
    // handed over now and stored slice by slice by the lines messages; the
    // last of them posts the done message.
    const std::int32_t last = HandOver(sender);
    FReadDone = true;
    QCoreApplication::postEvent(this, new TKlenMessage(WM_KLEN_LINES, last));
}

void TfrmMain::WriterError(TFDDataWriter* sender) {
    // Every line that came before the failure is shown (and kept for the
    // save) ahead of the failure's red text, and none after it.
    StoreWaitingLines(sender);
    QCoreApplication::removePostedEvents(this, WM_KLEN_SHOW);
    FShowPending = false;
    WMShowLines(static_cast<std::int32_t>(LineCount()) - 1);
    EnableControls(true);
    AddLine(QString());
    if (sender->Mode == TFDDataWriter::wmRead)
        AddLine(QStringLiteral("Неуспешно четене на данни от ФУ!"), fsNone, kRed);
    else if (sender->Mode == TFDDataWriter::wmWrite)
        AddLine(QStringLiteral("Неуспешен запис на данни във ФУ!"), fsNone, kRed);
    AddLine(QString::fromStdString(sender->ErrorText), fsNone, kRed);
    JobEnded();
}

// ---- the posted messages ----

void TfrmMain::PostShow(std::int32_t index) {
    // At most one show request waits: a newer one replaces it and covers
    // its lines too, so requests never pile up and the last lines of a read
    // are never dropped with a withdrawn request.
    if (FShowPending) {
        QCoreApplication::removePostedEvents(this, WM_KLEN_SHOW);
        index = std::max(index, FShowPendingIndex);
    }
    FShowPending = true;
    FShowPendingIndex = index;
    QCoreApplication::postEvent(this, new TKlenMessage(WM_KLEN_SHOW, index));
}

void TfrmMain::WMLinesReady(std::int32_t index) {
    // The hand-over list is the GUI thread's alone, as this message is: a
    // slice of it goes in with no lock but FLinesLock for its copy. The
    // worker's batches are in FLines already.
    const bool more = StoreSlice();
    PostShow(index);
    if (more) {
        // The next slice after this one's show request; index covers its
        // lines already.
        QCoreApplication::postEvent(this, new TKlenMessage(WM_KLEN_LINES, index));
    } else if (FReadDone) {
        FReadDone = false;
        QCoreApplication::postEvent(this, new TKlenMessage(WM_KLEN_DONE, 0));
    }
}

void TfrmMain::WMShowLines(std::int32_t index) {
    try {
        std::size_t total = 0;
        std::int32_t upTo = FLastShown;
        {
            std::lock_guard lock(FLinesLock);
            total = FLines.size();
            upTo = static_cast<std::int32_t>(std::min<std::int64_t>(index, static_cast<std::int64_t>(total) - 1));
        }
        if (upTo > FLastShown) {
            // The memo draws the lines from the list itself: showing them
            // costs the same for ten lines as for a hundred thousand.
            StatusMemo->AppendLines(static_cast<std::size_t>(FLastShown + 1), static_cast<std::size_t>(upTo) + 1);
            FLastShown = upTo;
            SetStatusText(klen::LinesStatusText(static_cast<std::int64_t>(total), MsSince(FStartTime)));
        }
    } catch (const std::exception& e) {
        FCancelRequest = 1;
        AddLine(QString::fromStdString(e.what()), fsNone, kRed);
    }
}

void TfrmMain::WMReadDone() {
    // Every line is in the memo before the final count and time stand in
    // the status bar; a show request still waiting has nothing left to do.
    QCoreApplication::removePostedEvents(this, WM_KLEN_SHOW);
    FShowPending = false;
    WMShowLines(static_cast<std::int32_t>(LineCount()) - 1);
    SetStatusText(klen::DoneStatusText(static_cast<std::int64_t>(LineCount()), MsSince(FStartTime)));
    EnableControls(true);
    ASaveToFileUpdate();
    JobEnded();
}

bool TfrmMain::event(QEvent* e) {
    if (e->type() == WM_KLEN_LINES) {
        WMLinesReady(static_cast<TKlenMessage*>(e)->Index);
        return true;
    }
    if (e->type() == WM_KLEN_SHOW) {
        FShowPending = false;
        WMShowLines(static_cast<TKlenMessage*>(e)->Index);
        return true;
    }
    if (e->type() == WM_KLEN_DONE) {
        WMReadDone();
        return true;
    }
    return QMainWindow::event(e);
}

// ---- save ----

bool TfrmMain::SaveLinesToFile(const QString& fileName, QString* error) const {
    // Written beside the target and renamed over it at the end: a failed
    // write leaves an existing file as it was.
    QSaveFile file(fileName);
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("Грешка при запис във файл \"") + fileName + QStringLiteral("\"\r\n") + why;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    std::string chunk;
    constexpr std::size_t kChunk = 1 << 20;
    {
        std::lock_guard lock(FLinesLock);
        for (std::size_t i = 0; i < FLines.size(); ++i) {
            // The device's own bytes, as it sent them.
            chunk += FLines.Line(i);
            chunk += "\r\n";
            if (chunk.size() >= kChunk) {
                if (file.write(chunk.data(), static_cast<qint64>(chunk.size())) != static_cast<qint64>(chunk.size()))
                    return fail(file.errorString());
                chunk.clear();
            }
        }
    }
    if (!chunk.empty() &&
        file.write(chunk.data(), static_cast<qint64>(chunk.size())) != static_cast<qint64>(chunk.size()))
        return fail(file.errorString());
    if (!file.commit()) return fail(file.errorString());
    return true;
}

void TfrmMain::ASaveToFileExecute() {
    if (!ASaveToFile->isEnabled() || LineCount() == 0) return;
    const QString folder = shell::SaveFolder() + QLatin1Char('/');
    const QString chosen = shell::hooks().saveFileName(
        this, folder, FFileName, QStringLiteral("Текстов файл (*.txt);;Всички файлове (*.*)"));
    if (chosen.isEmpty()) return;
    QString error;
    if (!SaveLinesToFile(chosen, &error)) shell::ShowError(this, error);
}
