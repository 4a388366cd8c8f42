#pragma once
// The program's one main window: the port choice with its stored setting,
// the status memo and its writer, the device-data read, the KLEN read,
// print, cancel and save, and the control states around a background job.
//
// The components, the memo writer and the handlers are public, as the
// form's published parts: the tests drive the window through them. The
// fields are the window's own; the shell tests reach them through
// TfrmMainTestAccess alone, which takes the line list's lock.

#include <QAction>
#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/KlenLines.h"
#include "shell/QtDispatcher.h"
#include "shell/ShellStyle.h"
#include "shell/StatusMemo.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSpinBox;
class QTimeEdit;
class QToolBar;
class QToolButton;
class TFDComm;
class TFDDataWriter;

namespace klen {
struct Criteria;
}

// One of the three posted messages of the KLEN read (WM_KLEN_LINES,
// WM_KLEN_SHOW, WM_KLEN_DONE); Index is the line index it refers to.
class TKlenMessage : public QEvent {
public:
    TKlenMessage(QEvent::Type type, std::int32_t index) : QEvent(type), Index(index) {}
    std::int32_t Index;
};

// Font styles of the memo writer.
enum TFontStyle : unsigned { fsNone = 0, fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// The version test of the device-data read: a version is of the new type
// when it is not older than its own first part followed by ".1810.0.0".
bool IsNewTypeFirmware(const std::string& version);

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // ---- components ----
    QToolBar* tbarCommon;
    QToolButton* sbtnPort;
    QToolBar* tbarKlenPrms;
    QComboBox* cbPeriodTyp;
    QComboBox* cbDocTyp;
    QToolBar* tbarKlenDate;
    QDateEdit* eDateFrom;
    QTimeEdit* eTimeFrom;
    QDateEdit* eDateTo;
    QTimeEdit* eTimeTo;
    QToolBar* tbarKlenNumb;
    QSpinBox* spDocFrom;
    QSpinBox* spDocTo;
    TStatusMemo* StatusMemo;
    QLabel* StatusText;  // the status bar's one line
    QMenu* PortPopup;
    QMenu* NReadFDEkl;
    QMenu* NSelectCom;

    QAction* AReadFDData;
    QAction* AClose;
    QAction* ASaveToFile;
    QAction* ACancelRead;
    QAction* ATarvelin;
    QAction* APrintKlen;
    QAction* AAbout;

    // ---- memo writer ----
    void AddText(const QString& text, TFontStyles style, int size, const QColor& color, const QString& fontName);
    void AddText(const QString& text);
    void AddText(const QString& text, TFontStyles style, const QColor& color);
    void AddLine(const QString& text);
    void AddLine(const QString& text, TFontStyles style, const QColor& color);
    void AddLine(const QString& text, TFontStyles style, const QColor& color, int size);
    void AddLine(const QString& text, const QString& fontName);
    void ClearBelowHeader();
    int MemoTextLength() const;

    // ---- state ----
    void EnableControls(bool enable);
    std::string GetComPort() const;  // the chosen port's device path; "" = none
    QString PortCaption() const;
    void UpdateKlenActions();
    void SelectComPort(const std::string& path);
    // Rebuilds both port menus from the machine's port list (at start).
    void BuildPortMenus(const std::vector<std::string>& captions, const std::vector<std::string>& paths);
    bool JobRunning() const { return FJobRunning; }

    // ---- device-data read ----
    void AReadFDDataExecute();
    QDateTime GetDateTimeFrom() const;
    QDateTime GetDateTimeTo() const;
    void SetDateTimeFrom(const QDateTime& value);
    void SetDateTimeTo(const QDateTime& value);
    std::int32_t GetNumberFrom() const;
    std::int32_t GetNumberTo() const;
    void SetNumberFrom(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
    void SetNumberTo(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
    void cbPeriodTypChange();
    void cbDocTypChange() {}

    // ---- KLEN ----
    void ATarvelinExecute();
    void APrintKlenExecute();
    void ACancelReadExecute();
    void ATarvelinUpdate();
    void ASaveToFileUpdate();
    void ASaveToFileExecute();
    bool CheckKlenParams();
    QString RangeLetter() const;
    QString DocTypeSuffix() const;
    // Writes the lines as Windows-1251 text with CR LF through a temporary
    // file; false (and the reason) when it could not be written, in which
    // case an existing file of that name is left as it was.
    bool SaveLinesToFile(const QString& fileName, QString* error = nullptr) const;
    std::size_t LineCount() const;
    QString StatusBarText() const;

    // The writer's events and the handlers of the posted messages.
    void WriterProgress(TFDDataWriter* sender);
    void WriterError(TFDDataWriter* sender);
    void WriterDone(TFDDataWriter* sender);
    void WMLinesReady(std::int32_t index);
    void WMShowLines(std::int32_t index);
    void WMReadDone();

    // The posted messages of the KLEN read.
    static const QEvent::Type WM_KLEN_LINES;
    static const QEvent::Type WM_KLEN_SHOW;
    static const QEvent::Type WM_KLEN_DONE;

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend struct TfrmMainTestAccess;

    void CreateActions();
    void CreateMenus();
    void CreateToolbars();
    QAction* NewPortMenuItem(QMenu* owner, const QString& caption, const std::string& path);
    void PortItemClick(QAction* item);
    void FormShow();
    void RestoreSettings();
    void SaveSettings();
    void AAboutExecute();
    void SetStatusText(const QString& text);
    void ScrollMemoToTop();
    klen::Criteria CurrentCriteria() const;
    void StartKlenJob(std::uint8_t mode, const QString& request);

    // ---- the KLEN lines' one way into the memo ----
    // Every line of a read enters FLines through StoreLines, and a lines
    // message then asks for it to be shown. The progress handler, in the
    // worker thread during the read, stores its whole batch at once: that
    // holds no GUI event up. The completion comes in the GUI thread and
    // hands the read's last batch over (HandOver), which a fast link makes
    // large: one slice of it is stored per lines message (StoreSlice), so
    // paints and input get their turn in between, and the done message is
    // posted once, after the last slice. The failure, also in the GUI
    // thread, stores its last batch at once: its red text follows at once.
    // The completion and the lines messages both run in the GUI thread,
    // the only one that touches the hand-over list, so it needs no lock.

    // Moves the journal's waiting lines to the hand-over list, which is
    // empty then: the completion comes once a job. The index the last of
    // them will have in FLines.
    std::int32_t HandOver(TFDDataWriter* sender);
    // Stores the next slice of the handed-over lines in FLines; true when
    // lines still wait after it.
    bool StoreSlice();
    // Appends lines from .. to - 1 of a hand-over to FLines as the device's
    // bytes, freeing each as it goes.
    void StoreLines(std::vector<std::string>& lines, std::size_t from, std::size_t to);
    // Stores the lines waiting in the writer's journal in FLines at once;
    // false when the writer carries no journal.
    bool StoreWaitingLines(TFDDataWriter* sender);
    // Posts a show request for the lines up to index; a waiting one is
    // withdrawn and its lines covered by this one.
    void PostShow(std::int32_t index);
    void JobEnded();

    std::unique_ptr<TFDComm> FDComm;  // the window's own link
    // Every KLEN line of the current request, as the device's
    // Windows-1251 bytes. The worker's progress handler appends to it from
    // the worker thread, so every use holds FLinesLock.
    TKlenLines FLines;
    mutable std::mutex FLinesLock;
    std::int32_t FLastShown = -1;
    QString FFileName;
    QString FFDSerial;
    std::string FModemVersion;
    std::chrono::steady_clock::time_point FStartTime{};
    std::int32_t FKlenCount = 0;
    QDateTime FKlenFrom;
    QDateTime FKlenTo;
    std::int32_t FDocMin = 0;
    std::int32_t FDocMax = 0;
    std::int32_t FZMin = 0;
    std::int32_t FZMax = 0;
    // The header length: the memo characters of the device-data report that
    // the KLEN actions keep.
    int FHeaderLength = 0;
    // The cancel request (0 none, 1 requested); read by the worker thread.
    std::atomic<int> FCancelRequest{0};

    QString FPortPath;       // the chosen port's device path
    bool FJobRunning = false;
    bool FCloseWhenDone = false;
    bool FSettingsRestored = false;
    bool FSettingsSaved = false;
    // The Shift+Enter press last seen by the key preview: the event, its
    // time and the widget it was passing.
    struct {
        const QEvent* event = nullptr;
        quint64 timestamp = 0;
        QPointer<QWidget> stop;
    } FKeyPress;
    // One show request waits in the queue at most; its index.
    bool FShowPending = false;
    std::int32_t FShowPendingIndex = -1;
    // The lines handed over and not yet in FLines, in order, as the journal
    // keeps them (UTF-8); the first FHandOverTaken are in FLines already.
    // Only the GUI thread touches them, so they need no lock; FLinesLock is
    // held only for each slice's copy.
    std::vector<std::string> FHandOver;
    std::size_t FHandOverTaken = 0;
    // The completion has come: the done message follows the last slice.
    bool FReadDone = false;
    shell::QtUiServices FUi;
};
