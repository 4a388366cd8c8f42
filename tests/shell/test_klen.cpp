// The KLEN read, print, cancel and save end to end: the window starts a
// real device writer whose own link talks over a pseudo-terminal to the
// simulated device; lines come back through the Qt dispatcher and the
// window's posted events.

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <chrono>

#include "tests/shell/ShellTestMain.h"
#include "devicedata/FDData.h"
#include "devicelink/FDCommUnit.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"
#include "shell/MainWindow.h"
#include "shell/PortSetting.h"
#include "shell/ShellHooks.h"
#include "shell/WaitWindow.h"
#include "support/SimHarness.h"
#include "tests/shell/MainWindowTestAccess.h"
#include "tests/shell/TextChangeRecorder.h"

namespace {

using fdsim::KlenLine;

// Uses the FD_ARTIFACT_DIR folder when that variable is set, creating it if needed, and otherwise
// the current working directory. The screenshot at the end of the big-tape test is written here.
QString ArtifactDir() {
    const QString dir = qEnvironmentVariable("FD_ARTIFACT_DIR");
    if (dir.isEmpty()) return QDir::currentPath();
    QDir().mkpath(dir);
    return dir;
}

// Returns an empty array when the file cannot be opened, so a save that never happened shows up as
// a failed comparison at the caller rather than an error here.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Builds a UTC time. The optional milliseconds let WholeTape end at 23:59:59.999, so the whole
// last day is covered.
QDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The tape lines as the window receives them (UTF-8).
std::vector<std::string> Utf8Lines(const std::vector<KlenLine>& tape) {
    std::vector<std::string> out;
    out.reserve(tape.size());
    // Tape lines are stored in the device's CP1251 bytes; the window shows them decoded, so every
    // comparison with memo text goes through this conversion.
    for (const KlenLine& l : tape) out.push_back(platform::Cp1251ToUtf8(l.text));
    return out;
}

// What the memo shows of these lines: each on its own line.
QString MemoTextOf(const std::vector<std::string>& lines) {
    // Every line gets its own '\n', the last included: {"a","b"} gives "a\nb\n". The bytes are
    // gathered first and decoded once at the end.
    QByteArray utf8;
    for (const std::string& l : lines) {
        utf8.append(l.data(), static_cast<qsizetype>(l.size()));
        utf8.append('\n');
    }
    return QString::fromUtf8(utf8);
}

// The saved file of these lines: the device's bytes, CR LF after each.
QByteArray FileBytesOf(const std::vector<KlenLine>& tape, std::size_t count) {
    QByteArray out;
    // Stops at whichever is smaller, count or the tape's size: count 5 on a 3-line tape gives 3
    // lines, each ending in CR LF, so a prefix of the tape can be built as the window should save
    // it.
    for (std::size_t i = 0; i < count && i < tape.size(); ++i) {
        out.append(tape[i].text.data(), static_cast<qsizetype>(tape[i].text.size()));
        out.append("\r\n");
    }
    return out;
}

}  // namespace

// Qt test fixture: init and cleanup wrap every slot, and each slot calls Start to build a fresh
// simulated device and main window.
class KlenTest : public QObject {
    Q_OBJECT

private:
    // A new temporary folder per test holds the settings ini and every saved file, so tests never
    // see each other's files.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimHarness> sim_;
    std::unique_ptr<TfrmMain> w_;
    // Filled by the message hook: a Warning icon goes to warnings_, every other icon to errors_.
    QStringList warnings_;
    QStringList errors_;
    // What the save dialog hook returns; cleared, it acts as a cancelled dialog.
    QString saveAs_;
    // Record the folder and suggested name that the window passed to the save dialog, so tests can
    // check them.
    QString saveFolder_, saveSuggested_;

    // Valid only after Start has created sim_.
    fdsim::SimKlen& Klen() { return sim_->Device().Module<fdsim::SimKlen>(); }

    // A text-protocol register with new-type firmware, its tape, and a
    // window that has read its device data.
    void Start(const std::string& version = "3.1811.0.0", int tapeLines = 3000) {
        // The default firmware "3.1811.0.0" is new-type; oldDeviceDateRange passes "3.1809.9.9"
        // and then finds the number toolbar hidden.
        auto cfg = fdsim::SimConfig::Defaults("ETR");
        cfg.version = version;
        sim_ = std::make_unique<SimHarness>(cfg);
        fdsim::KlenTapeOptions shape;
        shape.lines = tapeLines;
        // The tape must be set before InfoKlenText is taken, so the KLEN range the window reads
        // from INFO matches the tape it will stream.
        Klen().SetTape(fdsim::SimKlen::GenerateTape(shape));
        sim_->Device().SetInfo("KLEN", Klen().InfoKlenText());
        // The port hook offers only the simulator's port, so the window can connect to nothing
        // else.
        const std::string folder = sim_->RegisterPort("fdsim");
        shell::hooks().portList = [folder](std::vector<std::string>* captions, std::vector<std::string>* paths) {
            captions->push_back("fdsim");
            paths->push_back(folder + "/fdsim");
        };
        w_ = std::make_unique<TfrmMain>();
        w_->show();
        // Reads the device data synchronously. The test stops here if a message box reported an
        // error or the date toolbar was not offered.
        w_->AReadFDDataExecute();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(QStringLiteral(" | "))));
        QVERIFY(!w_->tbarKlenDate->isHidden());
        // Clears the traffic from the device-data read, so later checks count only the requests
        // the test itself causes.
        sim_->Device().ClearRequests();
        Klen().ClearReceived();
    }

    // The whole tape as the date range.
    void WholeTape() {
        // Sets the range from 00:00:00 on the first line's day to 23:59:59.999 on the last line's
        // day.
        const auto tape = Klen().Tape();
        const auto& f = tape->front().at;
        const auto& l = tape->back().at;
        w_->SetDateTimeFrom(At(f.year, f.month, f.day, 0, 0, 0));
        w_->SetDateTimeTo(At(l.year, l.month, l.day, 23, 59, 59, 999));
    }

    // Both waits share one timer, so ms bounds the whole wait. The final sendPostedEvents delivers
    // lines and messages the writer posted just before it ended. Returns false on timeout.
    bool WaitForEnd(int ms = 120000) {
        QElapsedTimer t;
        t.start();
        while (w_->JobRunning() && t.elapsed() < ms) QTest::qWait(20);
        // The window is idle; the writer's own clean-up may still run.
        while (TFDDataWriter::LiveWriters() > 0 && t.elapsed() < ms) QTest::qWait(10);
        QCoreApplication::sendPostedEvents();
        return !w_->JobRunning() && TFDDataWriter::LiveWriters() == 0;
    }

    // Drops the device-data report at the top of the memo, leaving only what the KLEN job added.
    QString KlenText() const { return w_->StatusMemo->toPlainText().mid(Inside(*w_).FHeaderLength()); }

    // Sets the combo indexes first and the spin values after. For example, (2, 5, 12, 1) sends "5
    // 12 B01" and names the file _Fisc_Z5-Z12, while (1, 1, 100, 0) sends "1 100 " and
    // _All_B1-B100.
    void SetPeriod(int periodType, int from, int to, int docType) {
        w_->cbPeriodTyp->setCurrentIndex(periodType);
        w_->cbDocTyp->setCurrentIndex(docType);
        w_->spDocFrom->setValue(from);
        w_->spDocTo->setValue(to);
    }

private slots:
    // The settings path points into the test's own temporary folder, so no ini is shared between
    // tests.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        shell::ResetHooks();
        shell::hooks().settingsPath = dir_->path() + QStringLiteral("/fdservice.ini");
        warnings_.clear();
        errors_.clear();
        saveAs_.clear();
        shell::hooks().message = [this](QWidget*, QMessageBox::Icon icon, const QString& text) {
            (icon == QMessageBox::Warning ? warnings_ : errors_) << text;
        };
        // A password prompt always comes back empty, the way a user who cancels answers;
        // passwordCancelledInWorker relies on this.
        shell::hooks().password = [](QWidget*, const QString&, const QString&) -> std::optional<std::string> {
            return std::nullopt;
        };
        // Records what the window asked for and returns saveAs_, so a test picks the file or
        // cancels by setting that field.
        shell::hooks().saveFileName = [this](QWidget*, const QString& folder, const QString& name, const QString&) {
            saveFolder_ = folder;
            saveSuggested_ = name;
            return saveAs_;
        };
    }
    // Waits for any job before destroying the window, and destroys the window before the
    // simulator, so a writer never runs against a device that is gone. The locale is restored
    // because requestOnTheWire changes it.
    void cleanup() {
        if (w_) QVERIFY(WaitForEnd());
        w_.reset();
        sim_.reset();
        CloseWaitMessage();
        shell::ResetHooks();
        QLocale::setDefault(QLocale::c());
    }

    // The same requests must go out whatever the default locale is.
    void requestOnTheWire_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("de_DE") << QStringLiteral("de_DE");
        QTest::newRow("bg_BG") << QStringLiteral("bg_BG");
    }
    void requestOnTheWire() {
        QFETCH(QString, locale);
        // Set before Start, so the window is built under this locale.
        QLocale::setDefault(QLocale(locale));
        Start();
        const QString serial = Inside(*w_).FFDSerial();
        QVERIFY(!serial.isEmpty());

        // The default period: the tape's last day, to 23:59:59.
        const auto last = Klen().Tape()->back().at;
        // No period is set, so the defaults apply. For a last tape day of 2024-03-02 the expected
        // parameters are "2024-03-02T00:00:00 2024-03-02T23:59:59 ", with a trailing space.
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        const QString day = QStringLiteral("%1-%2-%3")
                                .arg(last.year, 4, 10, QLatin1Char('0'))
                                .arg(last.month, 2, 10, QLatin1Char('0'))
                                .arg(last.day, 2, 10, QLatin1Char('0'));
        QCOMPARE(QString::fromStdString(Klen().Last()->params),
                 day + QStringLiteral("T00:00:00 ") + day + QStringLiteral("T23:59:59 "));

        SetPeriod(2, 5, 12, 1);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QCOMPARE(QString::fromStdString(Klen().Last()->params), QStringLiteral("5 12 B01"));
        QCOMPARE(Inside(*w_).FFileName(), QStringLiteral("EKL_") + serial + QStringLiteral("_Fisc_Z5-Z12.txt"));
        QVERIFY(w_->LineCount() > 0);

        SetPeriod(1, 1, 100, 0);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QCOMPARE(QString::fromStdString(Klen().Last()->params), QStringLiteral("1 100 "));
        QCOMPARE(Inside(*w_).FFileName(), QStringLiteral("EKL_") + serial + QStringLiteral("_All_B1-B100.txt"));
        QVERIFY(warnings_.isEmpty());
    }

    void oldDeviceDateRange() {
        // On older firmware only a date range is offered. FKlenFrom is moved to 2023 so that
        // January 2024 lies within the known range and the check lets the read go. The name
        // encodes yyMMddhhmm, so 2024-01-01 08:00 gives 2401010800.
        Start("3.1809.9.9");
        QVERIFY(w_->tbarKlenPrms->isHidden());
        Inside(*w_).FKlenFrom() = At(2023, 1, 1, 0, 0, 0);
        w_->SetDateTimeFrom(At(2024, 1, 1, 8, 0, 0));
        w_->SetDateTimeTo(At(2024, 1, 31, 18, 30, 0));
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QCOMPARE(QString::fromStdString(Klen().Received().at(0).params),
                 QStringLiteral("2024-01-01T08:00:00 2024-01-31T18:30:00 "));
        QCOMPARE(Inside(*w_).FFileName(), QStringLiteral("EKL_") + Inside(*w_).FFDSerial() + QStringLiteral("_2401010800-2401311830.txt"));
    }

    // Each case must be rejected before anything is sent: exactly one warning, no job, and the
    // memo unchanged. In order the cases are: an end one minute before the start, a range wholly
    // after FKlenTo, a range ending one second before FKlenFrom, document numbers 10 to 5, and Z
    // numbers placed past FZMax.
    void checkKlenParamsWarnings() {
        Start();
        struct Case {
            std::function<void()> set;
            const char* warning;
        };
        const QDateTime klenTo = Inside(*w_).FKlenTo();
        const Case cases[] = {
            {[&] {
                 w_->SetDateTimeFrom(At(2024, 3, 2, 10, 0, 0));
                 w_->SetDateTimeTo(At(2024, 3, 2, 9, 59, 0));
             },
             "Невалиден времеви период!"},
            {[&] {
                 w_->SetDateTimeFrom(klenTo.addDays(1));
                 w_->SetDateTimeTo(klenTo.addDays(2));
             },
             "За избрания перод не съществуват данни!"},
            {[&] {
                 w_->SetDateTimeFrom(Inside(*w_).FKlenFrom().addDays(-3));
                 w_->SetDateTimeTo(Inside(*w_).FKlenFrom().addSecs(-1));
             },
             "За избрания перод не съществуват данни!"},
            {[&] { SetPeriod(1, 10, 5, 0); }, "Невалиден интервал документи!"},
            {[&] {
                 SetPeriod(2, 1, 1, 0);
                 w_->SetNumberFrom(Inside(*w_).FZMax() + 1, 0, Inside(*w_).FZMax() + 10);
                 w_->SetNumberTo(Inside(*w_).FZMax() + 2, 0, Inside(*w_).FZMax() + 10);
             },
             "За избрания перод не съществуват данни!"},
        };
        // Taken once; every rejected case must leave the memo exactly as it was here.
        const QString header = w_->StatusMemo->toPlainText();
        for (const Case& c : cases) {
            // Resets to the date period, because the previous case may have left the number type
            // selected.
            w_->cbPeriodTyp->setCurrentIndex(0);
            c.set();
            warnings_.clear();
            w_->ATarvelin->trigger();
            QCOMPARE(warnings_, QStringList{QString::fromUtf8(c.warning)});
            QVERIFY(!w_->JobRunning());
            QCOMPARE(w_->StatusMemo->toPlainText(), header);
        }
        // Equal bounds pass, and so does a range that only partly overlaps.
        SetPeriod(1, 1, 1, 0);
        // Called directly, so no job starts. A 1 to 1 range is accepted, and so is a range that
        // reaches only one second into the tape.
        QVERIFY(w_->CheckKlenParams());
        w_->cbPeriodTyp->setCurrentIndex(0);
        w_->SetDateTimeFrom(Inside(*w_).FKlenFrom().addDays(-5));
        w_->SetDateTimeTo(Inside(*w_).FKlenFrom().addSecs(1));
        QVERIFY(w_->CheckKlenParams());
        QVERIFY(Klen().Received().empty());
    }

    void bigTapeShownOnceInOrderAndSavedByteForByte() {
        // The 40-line tape only shapes the INFO answer; the handler registered below streams a
        // separate 40,000-line tape instead.
        Start("3.1811.0.0", 40);
        // Forty thousand lines, Cyrillic, the byte 0x98, a CR LF split
        // between two blocks, and no line end after the last line.
        fdsim::KlenTapeOptions shape;
        shape.lines = 40000;
        const auto tape = fdsim::SimKlen::GenerateTape(shape);
        QByteArray stream;
        for (const KlenLine& l : tape) {
            stream.append(l.text.data(), static_cast<qsizetype>(l.text.size()));
            stream.append("\r\n");
        }
        // Removes the final CR LF so the last line has no ending. The saved file is later expected
        // to be this stream plus "\r\n".
        stream.chop(2);
        QVERIFY(stream.contains('\x98'));
        // An odd block size. The loop checks the bytes on each side of each block boundary (996
        // and 997 for the first) and requires at least one boundary to fall between CR and LF.
        const int block = 997;
        bool split = false;
        for (qsizetype at = block; at < stream.size(); at += block)
            if (stream[at - 1] == '\r' && stream[at] == '\n') split = true;
        QVERIFY(split);
        const std::string bytes = stream.toStdString();
        // Sends chunks as "\r\n<size>\r\n" followed by the bytes, and ends with a zero size. 2500
        // bytes would go as 997, 997 and 506, then 0. It stops early if a write fails.
        sim_->Device().RegisterText("SKLEN ", [bytes, block](fdsim::SimContext& ctx) {
            for (std::size_t pos = 0; pos < bytes.size(); pos += block) {
                const std::size_t n = std::min<std::size_t>(block, bytes.size() - pos);
                if (!ctx.Write("\r\n" + std::to_string(n) + "\r\n") || !ctx.Write(bytes.substr(pos, n))) return;
            }
            ctx.Write("\r\n0\r\n");
        });

        w_->ATarvelin->trigger();
        QVERIFY(w_->JobRunning());
        QVERIFY(WaitForEnd());
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(QStringLiteral(" | "))));

        const auto lines = Utf8Lines(tape);
        // Every tape line arrived once, and FLastShown is the index of the last one.
        QCOMPARE(w_->LineCount(), lines.size());
        QCOMPARE(Inside(*w_).FLastShown(), std::int32_t(lines.size()) - 1);
        const QString shown = KlenText();
        // Sizes are compared first, so a mismatch is reported as two numbers rather than as whole
        // strings.
        QCOMPARE(shown.size(), MemoTextOf(lines).size());
        QVERIFY(shown == MemoTextOf(lines));
        // The count is shown with a space as the thousands separator: "40 000".
        QVERIFY(w_->StatusBarText().startsWith(QStringLiteral("  Редове: 40 000    ")));
        QVERIFY(w_->ASaveToFile->isEnabled());
        QVERIFY(w_->AReadFDData->isEnabled());
        QVERIFY(!w_->ACancelRead->isEnabled());

        // Saved as the device's bytes, replacing an older, longer file.
        saveAs_ = dir_->path() + QStringLiteral("/out.txt");
        {
            QFile old(saveAs_);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4 * 1024 * 1024, 'x'));
        }
        w_->ASaveToFile->trigger();
        QVERIFY(errors_.isEmpty());
        QCOMPARE(saveSuggested_, Inside(*w_).FFileName());
        QVERIFY(saveSuggested_.startsWith(QStringLiteral("EKL_DT448967_All_")));
        // The dialog opens in the application folder, given with a trailing slash.
        QCOMPARE(saveFolder_, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        const QByteArray saved = ReadFile(saveAs_);
        // Two bytes more than the stream: the window ends the last line with CR LF.
        QCOMPARE(saved.size(), stream.size() + 2);
        QVERIFY(saved == stream + "\r\n");

        // Gives the window a moment to repaint before the screenshot is taken.
        QTest::qWait(50);
        QVERIFY(w_->grab().save(ArtifactDir() + QStringLiteral("/klen_read.png")));
    }

    void controlsWhileRunningAndCancelKeepsLines() {
        // Pacing the 20,000 lines keeps the read running while the controls below are checked.
        Start("3.1811.0.0", 20000);
        Klen().SetPaced(true);  // at the line's speed: the read lasts a while
        WholeTape();
        w_->ATarvelin->trigger();
        // Checked right after the trigger, while the job runs: reading, port choice, save, print
        // and close are off; cancel, About and the port menu stay on.
        QVERIFY(w_->JobRunning());
        QVERIFY(!w_->AReadFDData->isEnabled());
        QVERIFY(!w_->sbtnPort->isEnabled());
        QVERIFY(!w_->ASaveToFile->isEnabled());
        QVERIFY(!w_->ATarvelin->isEnabled());
        QVERIFY(!w_->APrintKlen->isEnabled());
        QVERIFY(!w_->AClose->isEnabled());
        QVERIFY(w_->ACancelRead->isEnabled());
        QVERIFY(w_->AAbout->isEnabled());
        QVERIFY(w_->NSelectCom->menuAction()->isEnabled());
        // Shift+Enter does nothing while the job runs.
        int reads = 0;
        // Counts triggers of the device-data read; Shift+Return in the memo must not cause one
        // while the job runs.
        connect(w_->AReadFDData, &QAction::triggered, this, [&] { ++reads; });
        QTest::keyClick(w_->StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 0);

        QTRY_VERIFY_WITH_TIMEOUT(Inside(*w_).FLastShown() > 300, 30000);
        QVERIFY(w_->StatusBarText().startsWith(QStringLiteral("  Редове: ")));
        // The memo follows the stream: the last line shown is in view.
        {
            TStatusMemo* memo = w_->StatusMemo;
            // The memo ends in '\n', so the last row is empty and the row before it holds the last
            // shown line. With 3 lines there are 4 rows, and row 2 holds the third line.
            const qint64 lastRow = memo->RowCount() - 2;
            const auto tape = Utf8Lines(*Klen().Tape());
            QCOMPARE(memo->RowText(lastRow), QString::fromStdString(tape.at(static_cast<std::size_t>(Inside(*w_).FLastShown()))));
            QVERIFY(memo->verticalScrollBar()->value() > 0);
            // The scroll bar at its maximum and the caret rectangle inside the viewport together
            // show that the memo keeps the newest line in view.
            QCOMPARE(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
            QVERIFY(memo->viewport()->rect().contains(memo->CaretRect({lastRow, 0})));
        }
        w_->ACancelRead->trigger();
        QVERIFY(WaitForEnd(30000));
        QVERIFY(errors_.isEmpty());
        // Strictly between 300 and 20,000 lines: the cancel stopped the read partway.
        const std::size_t n = w_->LineCount();
        QVERIFY(n > 300);
        QVERIFY(n < 20000);
        const auto tape = Klen().Tape();
        // Everything received is shown, nothing else.
        const auto lines = Utf8Lines(*tape);
        // Only the first n-1 lines are compared in full, since the last may be partial. The '\n'
        // count shows that it, too, was shown as a line.
        const auto prefix = std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(n) - 1);
        QVERIFY(KlenText().startsWith(MemoTextOf(prefix)));
        QCOMPARE(KlenText().count(QLatin1Char('\n')), qsizetype(n));
        QVERIFY(w_->StatusBarText().startsWith(QStringLiteral("  Редове: ")));
        QVERIFY(w_->ASaveToFile->isEnabled());

        saveAs_ = dir_->path() + QStringLiteral("/cancelled.txt");
        w_->ASaveToFile->trigger();
        const QByteArray saved = ReadFile(saveAs_);
        // The last line may be cut short where the stream was left.
        QVERIFY(saved.startsWith(FileBytesOf(*tape, n - 1)));
        QCOMPARE(saved.count("\r\n"), qsizetype(n));
    }

    void failureMidStreamShowsAndKeepsLines() {
        // With 6000 lines, a drop at byte 120000 falls in the middle of the stream.
        Start("3.1811.0.0", 6000);
        WholeTape();
        fdsim::KlenFaults f;
        f.dropAtByte = 120000;
        Klen().SetFaults(f);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QVERIFY(errors_.isEmpty());  // reported in the memo, not in a box
        const std::size_t n = w_->LineCount();
        // More than 1000 whole lines came before the drop.
        QVERIFY(n > 1000);
        QCOMPARE(Inside(*w_).FLastShown(), std::int32_t(n) - 1);

        // The lines, then an empty line and the red failure text; nothing
        // after it.
        const QStringList shown = KlenText().split(QLatin1Char('\n'));
        const int red = shown.indexOf(QStringLiteral("Неуспешно четене на данни от ФУ!"));
        QCOMPARE(red, int(n) + 1);
        QCOMPARE(shown.value(int(n)), QString());
        QVERIFY(shown.value(red + 1).startsWith(QStringLiteral("Грешка при четене \"КЛЕН\"")));
        QVERIFY(KlenText().contains(QStringLiteral("Четенето е прекъснато преди края на КЛЕН.")));
        // Looks the text up in the trailer document and checks its foreground is pure red.
        QTextCursor c = w_->StatusMemo->trailerDocument()->find(QStringLiteral("Неуспешно четене на данни от ФУ!"));
        QCOMPARE(c.charFormat().foreground().color(), QColor(255, 0, 0));
        // The memo followed the lines down to the red text: it is in view,
        // drawn in red.
        {
            TStatusMemo* memo = w_->StatusMemo;
            // Maps a text offset to a row: the header length plus the text's offset within
            // KlenText.
            const qint64 redRow = memo->PosAt(Inside(*w_).FHeaderLength() + KlenText().indexOf(QStringLiteral("Неуспешно"))).row;
            QCOMPARE(memo->RowText(redRow), QStringLiteral("Неуспешно четене на данни от ФУ!"));
            QVERIFY(memo->verticalScrollBar()->value() > 0);
            // The span from column 0 to column 20 of that row must lie inside the viewport.
            const QRect line = memo->CaretRect({redRow, 0}).united(memo->CaretRect({redRow, 20}));
            QVERIFY(memo->viewport()->rect().contains(line));
            // Counts strongly red pixels (R > 180, G < 90, B < 90) in that span of a viewport
            // grab; more than 10 shows the text is actually painted red. This count is separate
            // from the row index red kept outside the block.
            const QImage shot = memo->viewport()->grab().toImage();
            int red = 0;
            for (int y = line.top(); y <= line.bottom(); ++y)
                for (int x = line.left(); x <= line.right(); ++x) {
                    const QColor px = shot.pixelColor(x, y);
                    if (px.red() > 180 && px.green() < 90 && px.blue() < 90) ++red;
                }
            QVERIFY(red > 10);
        }
        QVERIFY(!w_->JobRunning());
        QVERIFY(w_->AReadFDData->isEnabled());
        QVERIFY(w_->ASaveToFile->isEnabled());

        // Whole tape lines only: the line the drop cut is neither shown
        // nor saved.
        saveAs_ = dir_->path() + QStringLiteral("/failed.txt");
        w_->ASaveToFile->trigger();
        // Exactly n tape lines, each with CR LF; the line cut by the drop is left out.
        QCOMPARE(ReadFile(saveAs_), FileBytesOf(*Klen().Tape(), n));

        // Shown lines stay put after the job's messages have all run.
        QTest::qWait(100);
        // After the wait the red text is at the same index, so no queued line was inserted after
        // the failure was shown.
        QCOMPARE(KlenText().split(QLatin1Char('\n')).indexOf(QStringLiteral("Неуспешно четене на данни от ФУ!")), red);
    }

    void printThroughBusyToOk() {
        Start();
        // The device reports busy for 1500 ms after the print. Document type 2 gives "1 100 Z0".
        Klen().SetPrintBusyMs(1500);
        SetPeriod(1, 1, 100, 2);
        w_->APrintKlen->trigger();
        QVERIFY(w_->JobRunning());
        QVERIFY(WaitForEnd());
        QVERIFY(errors_.isEmpty());
        QCOMPARE(Klen().Prints(), 1);
        QCOMPARE(Klen().Last()->print, true);
        QCOMPARE(QString::fromStdString(Klen().Last()->params), QStringLiteral("1 100 Z0"));
        // After the print request the device was polled until it answered
        // ready: more than one poll means it was found busy first.
        const std::vector<std::string> heard = sim_->Device().HeardCommands();
        // rfind with position 0 is a prefix test, so this finds the first command starting with
        // "KLEN ".
        const auto print = std::find_if(heard.begin(), heard.end(),
                                        [](const std::string& c) { return c.rfind("KLEN ", 0) == 0; });
        QVERIFY(print != heard.end());
        QCOMPARE(*print, std::string("KLEN 1 100 Z0"));
        // Empty commands after the print are status polls. Two or more means busy was answered at
        // least once, and no other command may follow the print.
        const auto polls = std::count_if(print + 1, heard.end(), [](const std::string& c) { return c.empty(); });
        QVERIFY2(polls >= 2, qPrintable(QString::number(polls)));
        QCOMPARE(std::count_if(print + 1, heard.end(), [](const std::string& c) { return !c.empty(); }), 0);
        // A print brings no lines. The status bar shows 0 lines and a time starting "00:00:0",
        // meaning under ten seconds, and save stays off.
        QCOMPARE(w_->LineCount(), std::size_t(0));
        QVERIFY(w_->StatusBarText().startsWith(QStringLiteral("  Редове: 0    00:00:0")));
        QVERIFY(!w_->ASaveToFile->isEnabled());
        QVERIFY(w_->AReadFDData->isEnabled());
    }

    void structuredPrintRefused() {
        Start();
        // Document type 7 is refused for printing with a warning. Even after 200 ms nothing was
        // sent, while reading the same period sends "1 100 01 4".
        SetPeriod(1, 1, 100, 7);
        w_->APrintKlen->trigger();
        QCOMPARE(warnings_, QStringList{QStringLiteral("Структурираният вид не се поддържа при печат!\r\n"
                                                       "Моля променете критериите за печат.")});
        QVERIFY(!w_->JobRunning());
        QTest::qWait(200);
        QVERIFY(sim_->Device().Requests().empty());
        QVERIFY(Klen().Received().empty());
        // Reading the structured form is fine: "01 4".
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QCOMPARE(QString::fromStdString(Klen().Last()->params), QStringLiteral("1 100 01 4"));
    }

    void printFailureIsReportedInRed() {
        Start();
        SetPeriod(1, 1, 100, 0);
        // Any command starting "KLEN " gets an error status, so the print fails on the device's
        // answer.
        sim_->Device().AddFault({.prefix = "KLEN ", .status = std::string("ERROR 5: Paper out")});
        w_->APrintKlen->trigger();
        QVERIFY(WaitForEnd());
        const QStringList shown = KlenText().split(QLatin1Char('\n'));
        QCOMPARE(shown.value(1), QStringLiteral("Неуспешен запис на данни във ФУ!"));
        QVERIFY(shown.value(2).startsWith(QStringLiteral("Грешка при печат \"КЛЕН\"")));
        QVERIFY(w_->AReadFDData->isEnabled());
    }

    void saveFailureLeavesLinesAndReports() {
        Start();
        SetPeriod(1, 1, 100, 0);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        const std::size_t n = w_->LineCount();
        QVERIFY(n > 0);
        // The folder does not exist, so the save fails. Exactly one error naming the file is
        // expected, and the lines stay.
        saveAs_ = dir_->path() + QStringLiteral("/no/such/folder/x.txt");
        w_->ASaveToFile->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_[0].contains(QStringLiteral("x.txt")));
        QCOMPARE(w_->LineCount(), n);
        // A cancelled dialog writes nothing.
        saveAs_.clear();
        w_->ASaveToFile->trigger();
        QCOMPARE(errors_.size(), 1);
    }

    // A device-data read drops the lines of the last KLEN read: "Запис във
    // файл" goes off with them, and a read that fails leaves no KLEN action
    // on offer, in the toolbars or in the menu.
    void deviceDataReadAfterKlenReadWithdrawsActions() {
        Start();
        SetPeriod(1, 1, 100, 0);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QVERIFY(w_->LineCount() > 0);
        QVERIFY(w_->ASaveToFile->isEnabled());
        QVERIFY(w_->NReadFDEkl->actions().contains(w_->ATarvelin));
        QVERIFY(w_->ATarvelin->isVisible());

        // The fault makes the device-data read fail. AddFault returns an id, used below to remove
        // it.
        const int fault = sim_->Device().AddFault({.prefix = "INFO IMSI", .status = std::string("ERROR 7: No SIM")});
        w_->AReadFDDataExecute();
        QCOMPARE(errors_.size(), 1);
        QCOMPARE(w_->LineCount(), std::size_t(0));
        QVERIFY(!w_->ASaveToFile->isEnabled());
        QVERIFY(!w_->ATarvelin->isVisible());
        QVERIFY(!w_->APrintKlen->isVisible());
        QVERIFY(w_->tbarKlenDate->isHidden());
        QVERIFY(w_->tbarKlenNumb->isHidden());
        QVERIFY(w_->StatusBarText().isEmpty());

        // A good read offers them again; the save waits for new lines.
        sim_->Device().RemoveFault(fault);
        // With the fault removed the read succeeds and adds no error. The read action is back, but
        // save stays off until a new KLEN read brings lines.
        w_->AReadFDDataExecute();
        QCOMPARE(errors_.size(), 1);
        QVERIFY(w_->ATarvelin->isVisible());
        QVERIFY(!w_->ASaveToFile->isEnabled());
    }

    // A new read or print drops the lines of the last read from the memo; a
    // screen reader is told which text went, so that text must be the lines
    // as they were shown, from the end of the device-data report on.
    void newJobAnnouncesTheOldLinesAsRemoved_data() {
        QTest::addColumn<bool>("print");
        QTest::newRow("read") << false;
        QTest::newRow("print") << true;
    }
    void newJobAnnouncesTheOldLinesAsRemoved() {
        QFETCH(bool, print);
        FETCH_PLATFORM_ACCESSIBILITY(platform);
        Start("3.1811.0.0", 400);
        SetPeriod(1, 1, 100, 0);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        QVERIFY(w_->LineCount() > 1);
        // Header length and memo text are captured before the new job replaces them.
        const int header = Inside(*w_).FHeaderLength();
        const QString shown = KlenText();
        QVERIFY(shown.count(QLatin1Char('\n')) >= int(w_->LineCount()));

        // Attached only now, so it records just the change caused by the next trigger: exactly one
        // removal, at the header's end, of the old lines' text.
        TextChangeRecorder recorder(platform, w_->StatusMemo);
        (print ? w_->APrintKlen : w_->ATarvelin)->trigger();
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        QCOMPARE(recorder.changes[0].type, QAccessible::TextRemoved);
        QCOMPARE(recorder.changes[0].position, header);
        QCOMPARE(recorder.changes[0].removed, shown);
        // Lets the new job finish before cleanup.
        QVERIFY(WaitForEnd());
    }

    void closeWhileReadingWaitsForTheJob() {
        Start("3.1811.0.0", 20000);
        Klen().SetPaced(true);
        WholeTape();
        w_->ATarvelin->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Inside(*w_).FLastShown() > 100, 30000);
        // The first close is refused and raises one cancel request. The window then closes itself
        // once the job stops, within 30 s.
        QVERIFY(!w_->close());  // refused for now: the job is asked to stop
        QCOMPARE(Inside(*w_).FCancelRequest(), 1);
        QVERIFY(w_->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w_->isVisible(), 30000);
        QVERIFY(!w_->JobRunning());
        QTRY_COMPARE_WITH_TIMEOUT(TFDDataWriter::LiveWriters(), 0, 10000);
        // On close the chosen port is stored scrambled in the ini; unscrambled, it must equal the
        // window's port.
        QSettings ini(shell::hooks().settingsPath, QSettings::IniFormat);
        QCOMPARE(shell::UnscramblePortValue(ini.value(QStringLiteral("TfrmMain/ComPort")).toString()),
                 QString::fromStdString(w_->GetComPort()));
    }

    void passwordCancelledInWorker() {
        Start();
        // A password plus a reset login makes the device ask for it. The init hook answers with
        // nothing, so the read ends with the failure text and the user-cancelled message on the
        // lines that follow.
        sim_->Device().SetPassword("1111");
        sim_->Device().ResetLogin();
        SetPeriod(1, 1, 10, 0);
        w_->ATarvelin->trigger();
        QVERIFY(WaitForEnd());
        const QStringList shown = KlenText().split(QLatin1Char('\n'));
        QCOMPARE(shown.value(1), QStringLiteral("Неуспешно четене на данни от ФУ!"));
        QCOMPARE(shown.value(2), QStringLiteral("Операцията отказана от потребителя!"));
    }
};

FD_QTEST_MAIN(KlenTest)
#include "test_klen.moc"
