// The main window without a device: the port list and the stored port, the
// memo writer, Shift+Enter, the About box and the wait window.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QToolTip>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <cstdlib>
#include <filesystem>

#include "tests/shell/ShellTestMain.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "shell/AboutBox.h"
#include "shell/MainWindow.h"
#include "shell/PortSetting.h"
#include "shell/QtTranslations.h"
#include "shell/ShellHooks.h"
#include "shell/WaitWindow.h"
#include "tests/shell/MainWindowTestAccess.h"

namespace {

// One message the window would have shown through the message hook. It is kept here so a case can
// check its icon and text without a modal box stopping the run.
struct Message {
    QMessageBox::Icon icon;
    QString text;
};

// Collects the visible texts of a menu's actions in menu order, so the port names can be compared
// with one list.
QStringList Captions(const QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << a->text();
    return out;
}

// Collects the port path held in each action's data, in the same order as Captions; an action with
// no data gives an empty string.
QStringList Paths(const QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << a->data().toString();
    return out;
}

}  // namespace

// Each slot runs against a fresh temporary folder that init sets up and cleanup removes. The shell
// hooks are replaced so that no real message box, password prompt or machine port is reached,
// except in the cases that reset the hooks on purpose.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the ports folder and the settings file of one case; it is recreated in init and
    // deleted in cleanup, so no case sees another's ports or stored values.
    std::unique_ptr<QTemporaryDir> dir_;
    // Folder the port entries are created in; the portList hook keeps only paths that begin with
    // it.
    QString ports_;
    // Settings file the window reads and writes, set through the settingsPath hook.
    QString ini_;
    // Messages caught by the message hook since the last init, oldest first.
    std::vector<Message> messages_;

    // Registers a port in the ports folder under this name.
    void AddPort(const QString& name) {
        // Each entry is a symlink to /dev/null, so it exists without a real serial device behind
        // it. create_symlink throws if the name is already there, so a case adds each name once.
        std::filesystem::create_symlink("/dev/null", (ports_ + QLatin1Char('/') + name).toStdString());
    }
    // Full path of a port entry, as the portList hook reports it and as GetComPort returns it.
    QString PortPath(const QString& name) const { return ports_ + QLatin1Char('/') + name; }
    // Shows the window with the memo focused, counting in reads every time
    // the device-data read is triggered.
    void FocusMemoCountingReads(TfrmMain& w, int& reads) {
        // Showing the window and making it active lets the key clicks of the Shift+Enter cases
        // reach the focused memo.
        w.show();
        QApplication::setActiveWindow(&w);
        w.StatusMemo->setFocus();
        // The counter is held by reference, so reads must outlive the window's action; both cases
        // declare it beside the window.
        connect(w.AReadFDData, &QAction::triggered, this, [&reads] { ++reads; });
    }

private slots:
    // Runs before every case: a new temporary folder, fresh hooks and an empty message list.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The user configuration location is pointed into the temporary folder, and the ports
        // folder is made beneath it, as fdservice/ports.
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
        ports_ = dir_->path() + QStringLiteral("/fdservice/ports");
        QVERIFY(QDir().mkpath(ports_));
        ini_ = dir_->path() + QStringLiteral("/fdservice.ini");
        // Hooks are reset first so that an override left by the case before does not leak into
        // this one; only then are the test's own hooks set.
        shell::ResetHooks();
        shell::hooks().settingsPath = ini_;
        messages_.clear();
        // Records each message instead of showing it, so a failing read does not block on a modal
        // box.
        shell::hooks().message = [this](QWidget*, QMessageBox::Icon icon, const QString& text) {
            messages_.push_back({icon, text});
        };
        // The link's own port list, without the machine's real ports, so
        // the cases do not depend on the hardware.
        shell::hooks().portList = [this](std::vector<std::string>* captions, std::vector<std::string>* paths) {
            // A link with an empty name and 0 is used only for its port listing. Captions and
            // paths are filtered pair by pair, by the same index, so a kept caption always stays
            // beside its own path.
            TFDComm link(std::string(), 0);
            std::vector<std::string> c, p;
            link.FillComPortList(&c, &p);
            for (std::size_t i = 0; i < c.size(); ++i) {
                if (QString::fromStdString(p[i]).startsWith(ports_)) {
                    captions->push_back(c[i]);
                    paths->push_back(p[i]);
                }
            }
        };
        // Answers every password request as cancelled, so no case stops on a prompt. The cases
        // that test the real prompt reset the hooks first.
        shell::hooks().password = [](QWidget*, const QString&, const QString&) -> std::optional<std::string> {
            return std::nullopt;
        };
    }
    // Closing the wait window first keeps one left open by a failed case from reaching the next
    // case. Resetting dir_ deletes the ports and the settings file.
    void cleanup() {
        CloseWaitMessage();
        shell::ResetHooks();
        dir_.reset();
    }

    // With an empty ports folder both port menus stay empty, the port button keeps its default
    // text and no port is chosen.
    void noPortOnTheMachine() {
        TfrmMain w;
        w.show();
        QVERIFY(w.PortPopup->actions().isEmpty());
        QVERIFY(w.NSelectCom->actions().isEmpty());
        QCOMPARE(w.sbtnPort->text(), QStringLiteral("COM1"));
        QCOMPARE(w.GetComPort(), std::string());
    }

    // The ports are made in the order ttyV10, then ttyV3. Natural order compares 3 with 10 as
    // numbers and puts ttyV3 first; plain string order would put ttyV10 first, because '1' sorts
    // before '3'.
    void twoPortsInNaturalOrderFirstChosen() {
        AddPort(QStringLiteral("ttyV10"));
        AddPort(QStringLiteral("ttyV3"));
        TfrmMain w;
        w.show();
        const QStringList expected{QStringLiteral("ttyV3"), QStringLiteral("ttyV10")};
        QCOMPARE(Captions(w.PortPopup), expected);
        QCOMPARE(Captions(w.NSelectCom), expected);
        QCOMPARE(Paths(w.PortPopup), (QStringList{PortPath("ttyV3"), PortPath("ttyV10")}));
        QCOMPARE(Paths(w.NSelectCom), Paths(w.PortPopup));
        QCOMPARE(w.PortCaption(), QStringLiteral("ttyV3"));
        QCOMPARE(QString::fromStdString(w.GetComPort()), PortPath("ttyV3"));

        // The main-menu entries choose as the drop-down does.
        w.NSelectCom->actions().at(1)->trigger();
        QCOMPARE(w.PortCaption(), QStringLiteral("ttyV10"));
        QCOMPARE(QString::fromStdString(w.GetComPort()), PortPath("ttyV10"));
    }

    // A stored port that is in the list replaces the first port once the window is shown. Closing
    // the window writes the port chosen at that moment, in scrambled form, together with the
    // window's place.
    void storedPortWinsAndIsWrittenOnClose() {
        AddPort(QStringLiteral("ttyV3"));
        AddPort(QStringLiteral("ttyV10"));
        {
            QSettings ini(ini_, QSettings::IniFormat);
            // The value is written in the same scrambled form the window uses. The braces destroy
            // the QSettings so the file is written before the window reads it.
            ini.setValue(QStringLiteral("TfrmMain/ComPort"), shell::ScramblePortValue(PortPath("ttyV10")));
        }
        // Keeps the geometry set just before closing, so the next start can be checked against it.
        QRect placed;
        {
            TfrmMain w;
            // Before the window is shown the first port is chosen ...
            QCOMPARE(QString::fromStdString(w.GetComPort()), PortPath("ttyV3"));
            w.show();
            // ... and the stored one replaces it when it is shown.
            QCOMPARE(QString::fromStdString(w.GetComPort()), PortPath("ttyV10"));
            QCOMPARE(w.PortCaption(), QStringLiteral("ttyV10"));
            // ttyV3 is chosen before closing, so the value written on close must be ttyV3 and not
            // the ttyV10 that was read.
            w.NSelectCom->actions().at(0)->trigger();
            w.setGeometry(40, 50, 600, 700);
            placed = w.geometry();
            // close() returns true when the window accepts the close; the port and the placement
            // are written at this point.
            QVERIFY(w.close());
        }
        QSettings ini(ini_, QSettings::IniFormat);
        const QString stored = ini.value(QStringLiteral("TfrmMain/ComPort")).toString();
        // The stored text must not show the port name in plain form; unscrambling it must give
        // back the full path.
        QVERIFY(!stored.contains(QStringLiteral("ttyV")));
        QCOMPARE(shell::UnscramblePortValue(stored), PortPath("ttyV3"));
        QVERIFY(ini.contains(QStringLiteral("TfrmMain/NormPos")));

        // The next start chooses that port again, in the same place.
        TfrmMain again;
        again.show();
        QCOMPARE(QString::fromStdString(again.GetComPort()), PortPath("ttyV3"));
        QCOMPARE(again.geometry(), placed);
    }

    // The file is written by hand with CRLF line ends. The last two numbers of NormPos, 700 and
    // 650, become the window's size.
    void placementReadFromHandWrittenFile() {
        QFile f(ini_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[TfrmMain]\r\nNormPos=30,40,700,650\r\nShowCmd=1\r\n");
        f.close();
        TfrmMain w;
        w.show();
        QCOMPARE(w.geometry().size(), QSize(700, 650));
        // A size below the minimum is not taken.
        QSettings ini(ini_, QSettings::IniFormat);
        // The value 100 by 100 is below the 490 by 570 minimum checked in
        // idleControlStatesAndHiddenKlenBars. sync writes it before the next window reads the
        // file.
        ini.setValue(QStringLiteral("TfrmMain/NormPos"), QStringLiteral("30,40,100,100"));
        ini.sync();
        TfrmMain small;
        small.show();
        // The window comes up at its minimum size rather than the stored 100 by 100.
        QCOMPARE(small.geometry().size(), QSize(490, 570));
    }

    // Three stored values: a scrambled path that is not in the port list, text that is not in the
    // scrambled form, and an empty value.
    void storedPortMissingOrMalformedKeepsFirst_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("gone") << shell::ScramblePortValue(QStringLiteral("/dev/ttyGONE"));
        QTest::newRow("malformed") << QStringLiteral("XYZ");
        QTest::newRow("empty") << QString();
    }
    // In each row the window keeps the first listed port rather than failing or choosing nothing.
    void storedPortMissingOrMalformedKeepsFirst() {
        QFETCH(QString, stored);
        AddPort(QStringLiteral("ttyV3"));
        {
            QSettings ini(ini_, QSettings::IniFormat);
            ini.setValue(QStringLiteral("TfrmMain/ComPort"), stored);
        }
        TfrmMain w;
        w.show();
        QCOMPARE(QString::fromStdString(w.GetComPort()), PortPath("ttyV3"));
    }

    // The menus are built directly from two parallel lists. The first caption is padded with
    // spaces and has an empty path; its entry is found by the trimmed text, and choosing it must
    // leave the current port as it was.
    void portItemWithoutPathChoosesNothing() {
        TfrmMain w;
        w.show();
        w.BuildPortMenus({"  odd  ", "ttyX1"}, {"", "/dev/ttyX1"});
        QAction* odd = nullptr;
        for (QAction* a : w.PortPopup->actions())
            if (a->text() == QStringLiteral("odd")) odd = a;
        QVERIFY(odd);  // trimmed
        const std::string before = w.GetComPort();
        odd->trigger();
        QCOMPARE(w.GetComPort(), before);
    }

    // The idle window: the memo is read-only, the read, Close and port button are on, cancel and
    // save are off, and the KLEN bars and actions are out of sight.
    void idleControlStatesAndHiddenKlenBars() {
        TfrmMain w;
        w.show();
        QVERIFY(w.StatusMemo->isVisible());
        QVERIFY(w.StatusMemo->isReadOnly());
        QVERIFY(w.AReadFDData->isEnabled());
        QVERIFY(w.AClose->isEnabled());
        QVERIFY(w.sbtnPort->isEnabled());
        QVERIFY(!w.ACancelRead->isEnabled());
        QVERIFY(!w.ASaveToFile->isEnabled());  // nothing read yet
        QVERIFY(w.tbarKlenPrms->isHidden());
        QVERIFY(w.tbarKlenDate->isHidden());
        QVERIFY(w.tbarKlenNumb->isHidden());
        QVERIFY(!w.ATarvelin->isVisible());
        QVERIFY(!w.APrintKlen->isVisible());
        // The title suffix and the 490 by 570 minimum are checked here; later cases rely on both.
        QVERIFY(w.windowTitle().endsWith(QStringLiteral("(H18/2018)")));
        QCOMPARE(w.minimumSize(), QSize(490, 570));

        // EnableControls(false) is the state of a running job. The read, the port button and Close
        // go off, while cancel comes on; About and the port menu stay usable.
        w.EnableControls(false);
        QVERIFY(!w.AReadFDData->isEnabled());
        QVERIFY(!w.sbtnPort->isEnabled());
        QVERIFY(!w.AClose->isEnabled());
        QVERIFY(w.ACancelRead->isEnabled());
        QVERIFY(w.AAbout->isEnabled());
        QVERIFY(w.NSelectCom->menuAction()->isEnabled());
        // The cancel action sets the request to 1. Enabling the controls again clears it to 0, so
        // the next job does not start out cancelled.
        w.ACancelRead->trigger();
        QCOMPARE(Inside(w).FCancelRequest(), 1);
        w.EnableControls(true);
        QCOMPARE(Inside(w).FCancelRequest(), 0);
        QVERIFY(!w.ACancelRead->isEnabled());
    }

    // Each action's caption, and its hint as the tooltip of its button; an
    // action without a hint shows none. Resting on a button or a menu entry
    // leaves the status line (the KLEN count) standing.
    void captionsAndHints() {
        // The date bar is shown and the KLEN actions updated, so their buttons are on screen and
        // can receive tooltip events.
        TfrmMain w;
        w.show();
        w.tbarKlenDate->show();
        w.UpdateKlenActions();
        struct Case {
            QToolBar* bar;
            QAction* action;
            const char* caption;
            const char* hint;
        };
        // Each case names the bar holding the button, the action, the caption it must have and its
        // hint. An empty hint means no tooltip of the action's own may appear.
        const Case cases[] = {
            {w.tbarCommon, w.AReadFDData, "Изчитане на данни от ФУ", "Изчитане на данните за фискалното устройство"},
            {w.tbarCommon, w.ASaveToFile, "Запис във файл", "Запис на прочетените данни във файл"},
            {w.tbarCommon, w.AClose, "Затвори", ""},
            {w.tbarKlenDate, w.ATarvelin, "Четене на КЛЕН", "Изчитане на КЛЕН от устройството"},
            {w.tbarKlenDate, w.APrintKlen, "Печат на КЛЕН", "Отпечатване на КЛЕН от самото устройство"},
            {w.tbarKlenDate, w.ACancelRead, "ACancelRead", ""},
        };
        // The status line is given a known count, so the check after each hover can see that the
        // count is still standing.
        w.StatusText->setText(QStringLiteral("  Редове: 12"));
        for (const Case& c : cases) {
            QCOMPARE(c.action->text(), QString::fromUtf8(c.caption));
            QWidget* button = c.bar->widgetForAction(c.action);
            QVERIFY(button);
            // Hiding the tip before each button keeps a tooltip left from the previous button from
            // passing for this one.
            QToolTip::hideText();
            // A tooltip help event at (2, 2) inside the button, with the matching global position.
            // sendEvent delivers it at once, so QToolTip can be read right after.
            QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(button, &tip);
            // The hint is a C string, so a first character of 0 means the empty hint.
            if (*c.hint == 0) {
                // (a tip being hidden may linger a moment with its old text)
                QVERIFY2(!QToolTip::isVisible() || QToolTip::text() != c.action->text(), c.caption);
            } else {
                QVERIFY2(QToolTip::isVisible(), c.caption);
                QCOMPARE(QToolTip::text(), QString::fromUtf8(c.hint));
            }
            // Hovering a button or menu entry normally posts the action's status tip. Here the
            // status bar must show no message, and the count label must stay visible.
            c.action->showStatusText(button);
            QCOMPARE(w.statusBar()->currentMessage(), QString());
            QVERIFY(w.StatusText->isVisible());
        }
        QToolTip::hideText();
        QCOMPARE(w.AAbout->text(), QStringLiteral("За програмата"));
        QCOMPARE(w.NReadFDEkl->title(), QStringLiteral("Четене контролна лента"));
        QCOMPARE(w.NSelectCom->title(), QStringLiteral("Избор COM порт"));
        // The submenu: the port entries, the read, the KLEN actions, Close.
        QList<QAction*> items = w.NReadFDEkl->actions();
        QCOMPARE(items.size(), 7);
        QCOMPARE(items[0], w.NSelectCom->menuAction());
        QCOMPARE(items[1], w.AReadFDData);
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(items[3], w.ATarvelin);
        QCOMPARE(items[4], w.APrintKlen);
        QVERIFY(items[5]->isSeparator());
        QCOMPARE(items[6], w.AClose);
    }

    // At the window's minimum width every KLEN bar shows all it holds: the
    // boxes their longest texts, the bars no overflow button, whatever the
    // date format of the locale.
    void klenBarsFitTheMinimumWidth_data() {
        // Three locales with different date formats, so the widths are tried against more than one
        // date text.
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << QStringLiteral("C");
        QTest::newRow("de_DE") << QStringLiteral("de_DE");
        QTest::newRow("bg_BG") << QStringLiteral("bg_BG");
    }
    void klenBarsFitTheMinimumWidth() {
        QFETCH(QString, locale);
        // The locale is set before the window is built so its boxes use that locale's formats. It
        // is set back to C at the end so later cases see the usual format.
        QLocale::setDefault(QLocale(locale));
        TfrmMain w;
        w.show();
        // The window is brought down to its minimum width. The check below confirms that no box
        // forces it wider than 490.
        w.resize(w.minimumSize());
        w.tbarKlenPrms->show();
        // Dates late in the year with the time 23:59 give long date-time texts to fit.
        w.SetDateTimeFrom(QDateTime(QDate(2024, 12, 28), QTime(23, 59), Qt::UTC));
        w.SetDateTimeTo(QDateTime(QDate(2024, 12, 31), QTime(23, 59), Qt::UTC));
        // Four combinations of indexes in the document and period boxes are tried, each with its
        // own set of bars and texts.
        for (int docType : {3, 7}) {
            for (int periodType : {2, 0}) {
                // Seven-digit limits give the widest numbers the bars may have to show; 1 is the
                // lowest.
                Inside(w).FDocMax() = Inside(w).FZMax() = 9999999;
                Inside(w).FDocMin() = Inside(w).FZMin() = 1;
                w.cbPeriodTyp->setCurrentIndex(periodType);
                w.cbDocTyp->setCurrentIndex(docType);
                // Processing events lets the layout settle after the boxes change, before any
                // width is measured.
                QApplication::processEvents();
                QCOMPARE(w.width(), 490);
                for (QComboBox* box : {w.cbPeriodTyp, w.cbDocTyp}) {
                    // A box at least as wide as its size hint shows its current text whole.
                    const int need = box->sizeHint().width();
                    QVERIFY2(box->width() >= need,
                             qPrintable(box->currentText() + QStringLiteral(": %1 < %2").arg(box->width()).arg(need)));
                }
                for (QToolBar* bar : {w.tbarCommon, w.tbarKlenPrms, w.tbarKlenDate, w.tbarKlenNumb}) {
                    if (bar->isHidden()) continue;
                    // This object name is the toolbar's overflow button. If it is visible,
                    // something on the bar did not fit.
                    auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
                    QVERIFY2(!more || !more->isVisible(), qPrintable(bar->objectName()));
                }
            }
        }
        QLocale::setDefault(QLocale::c());
    }

    // Text is added through AddText and AddLine and cleared back to the header mark.
    void memoWriter() {
        TfrmMain w;
        w.show();
        // A header length of 0 (no device read yet) empties the memo.
        w.AddLine(QStringLiteral("abc"));
        w.ClearBelowHeader();
        QCOMPARE(w.StatusMemo->toPlainText(), QString());

        // AddText does not end the line. The first AddLine with empty text ends "one", and the
        // second adds an empty line. That gives block 0 "one", block 1 empty and block 2 "red".
        w.AddText(QStringLiteral("one"));
        w.AddLine(QString());  // ends the line
        w.AddLine(QString());  // an empty line
        w.AddLine(QStringLiteral("red"), fsBold, QColor(255, 0, 0), 12);
        QCOMPARE(w.StatusMemo->toPlainText(), QStringLiteral("one\n\nred\n"));
        const QTextBlock red = w.StatusMemo->document()->findBlockByNumber(2);
        // The first fragment of the red block carries the colour, weight and point size given to
        // AddLine.
        const QTextCharFormat f = red.begin().fragment().charFormat();
        QCOMPARE(f.foreground().color(), QColor(255, 0, 0));
        QCOMPARE(f.fontWeight(), int(QFont::Bold));
        QCOMPARE(f.fontPointSize(), 12.0);

        // The header is kept, everything after it goes.
        Inside(w).FHeaderLength() = w.MemoTextLength();
        w.AddText(QStringLiteral("line 1\r\nline 2\r\n"), fsNone, 8, Qt::black, QStringLiteral("Courier New"));
        QCOMPARE(w.StatusMemo->toPlainText(), QStringLiteral("one\n\nred\nline 1\nline 2\n"));
        w.ClearBelowHeader();
        QCOMPARE(w.StatusMemo->toPlainText(), QStringLiteral("one\n\nred\n"));
    }

    // Show requests that pile up are thinned, but the last lines of a read
    // are never left unshown, whichever request is withdrawn.
    void pilingShowRequestsShowEveryLineOnce_data() {
        // linesReady lists the line indexes carried by the posted lines messages. doneAfter adds a
        // show request and the done message queued behind them.
        QTest::addColumn<QList<int>>("linesReady");  // WM_KLEN_LINES indexes, in order
        QTest::addColumn<bool>("doneAfter");        // then the completion's show and end
        QTest::newRow("one hand-out") << QList<int>{9} << false;
        QTest::newRow("two pile up") << QList<int>{4, 9} << false;
        QTest::newRow("three pile up") << QList<int>{2, 5, 9} << false;
        QTest::newRow("hand-out still queued at the end") << QList<int>{4} << true;
        QTest::newRow("two queued at the end") << QList<int>{3, 6} << true;
        QTest::newRow("nothing handed out before the end") << QList<int>{} << true;
    }
    // Ten lines are queued without being shown, then the posted messages must show each line once,
    // in order, whichever requests get thinned.
    void pilingShowRequestsShowEveryLineOnce() {
        QFETCH(QList<int>, linesReady);
        QFETCH(bool, doneAfter);
        TfrmMain w;
        w.show();
        // Lines go in through Inside rather than the memo's AddLine, so they wait to be shown by
        // the messages.
        for (int i = 0; i < 10; ++i) Inside(w).AddLine("line " + std::to_string(i));
        // Setting the start time to now makes the elapsed time in the final status read 00:00:00.
        Inside(w).FStartTime() = std::chrono::steady_clock::now();
        for (int index : linesReady)
            QCoreApplication::postEvent(&w, new TKlenMessage(TfrmMain::WM_KLEN_LINES, index));
        if (doneAfter) {
            // A show request and the done message queued behind the
            // hand-outs.
            Inside(w).PostShow(9);
            QCoreApplication::postEvent(&w, new TKlenMessage(TfrmMain::WM_KLEN_DONE, 0));
        }
        // The second call delivers any events posted while the first round was being handled.
        QCoreApplication::sendPostedEvents(&w);
        QCoreApplication::sendPostedEvents(&w);
        QString expected;
        for (int i = 0; i < 10; ++i) expected += QStringLiteral("line %1\n").arg(i);
        QCOMPARE(w.StatusMemo->toPlainText(), expected);
        // The last shown index is 9, the last of the ten lines.
        QCOMPARE(Inside(w).FLastShown(), 9);
        // The end leaves the final count with the elapsed time.
        if (doneAfter) QCOMPARE(w.StatusBarText(), QStringLiteral("  Редове: 10    00:00:00"));
    }

    // A large last batch handed over by the completion goes in slice by
    // slice, one per lines message, each followed by its show request:
    // every line is shown once and in order, and the done message comes
    // once, after the last line is in, and only then the final count.
    void largeLastBatchIsTakenInSlicesAndEndsAfterIt() {
        TfrmMain w;
        w.show();
        constexpr int kLines = 300000;
        // A read writer is given one KLEN journal of 300 000 lines. WriterDone hands the whole
        // batch over to the window in one step.
        TFDDataWriterRS writer(std::string(), TFDDataWriter::wmRead, std::string());
        auto journal = std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, "");
        for (int i = 0; i < kLines; ++i) journal->AddLine("ред " + std::to_string(i));
        writer.AddData(std::move(journal));
        int slices = 0;
        int dones = 0;
        std::size_t linesAtDone = 0;
        QString statusAtDone;
        // The filter sees each event delivered to the window before the window handles it, and
        // returns false so handling goes on as usual. At the done message it records the line
        // count and status as they stood before the done handler ran.
        struct Counter : QObject {
            std::function<void(QEvent::Type)> seen;
            bool eventFilter(QObject*, QEvent* e) override {
                seen(e->type());
                return false;
            }
        } counter;
        counter.seen = [&](QEvent::Type type) {
            if (type == TfrmMain::WM_KLEN_LINES) ++slices;
            if (type != TfrmMain::WM_KLEN_DONE) return;
            ++dones;
            linesAtDone = w.LineCount();
            statusAtDone = w.StatusBarText();
        };
        w.installEventFilter(&counter);
        Inside(w).FStartTime() = std::chrono::steady_clock::now();
        w.WriterDone(&writer);
        // Right after WriterDone only part of the batch is in; the rest arrives with the lines
        // messages.
        QVERIFY(w.LineCount() < std::size_t(kLines));  // the rest waits for the lines messages
        // Waits up to 60 000 ms, processing events meanwhile, until the final status with the
        // grouped count "300 000" appears.
        QTRY_VERIFY_WITH_TIMEOUT(w.StatusBarText().startsWith(QStringLiteral("  Редове: 300 000    ")), 60000);
        QVERIFY2(slices > 1, qPrintable(QString::number(slices)));
        QCOMPARE(dones, 1);
        QCOMPARE(linesAtDone, std::size_t(kLines));
        // Only the final status has the four spaces before the time, so the status seen at the
        // done message must not have them yet.
        QVERIFY(!statusAtDone.contains(QStringLiteral("    ")));  // not final before the done message
        QCOMPARE(w.LineCount(), std::size_t(kLines));
        // The last shown index is 299 999, the last line of the batch.
        QCOMPARE(Inside(w).FLastShown(), kLines - 1);
        QString expected;
        // Each expected line is at most 11 characters: 4 for "ред ", 6 digits for 299 999 and the
        // line break, so 12 per line is enough room.
        expected.reserve(kLines * 12);
        for (int i = 0; i < kLines; ++i) expected += QStringLiteral("ред %1\n").arg(i);
        // A plain comparison avoids printing two 300 000-line texts if it fails.
        QVERIFY(w.StatusMemo->toPlainText() == expected);
        w.removeEventFilter(&counter);
    }

    // Only Return or Enter held with Shift starts a read from the memo; Ctrl alone does not.
    void shiftEnterReadsEnterDoesNot() {
        TfrmMain w;
        int reads = 0;
        FocusMemoCountingReads(w, reads);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return);
        QCOMPARE(reads, 0);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(reads, 0);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 1);
        // Other modifier keys do not matter; the keypad Enter counts too.
        QTest::keyClick(w.StatusMemo, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QCOMPARE(reads, 2);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(reads, 3);
        // While a job runs the read is disabled.
        w.EnableControls(false);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 3);
    }

    // Each press of Shift+Enter reads once, also when the release of the
    // one before never came (it went to another window).
    void shiftEnterWithoutReleaseStillCountsTheNextPress() {
        // Two presses in a row each read, even though no release came between them. A release and
        // a full click after that read once more.
        TfrmMain w;
        int reads = 0;
        FocusMemoCountingReads(w, reads);
        QTest::keyPress(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 1);
        QTest::keyPress(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 2);
        QTest::keyRelease(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(w.StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reads, 3);
    }

    // Building the menus from empty lists leaves no port chosen. The read then fails with one
    // critical message that starts with the two failure lines, writes nothing to the memo, leaves
    // no wait window open and keeps the KLEN bar hidden.
    void noPortChosenFailsWithMessage() {
        TfrmMain w;
        w.show();
        w.BuildPortMenus({}, {});
        QCOMPARE(w.GetComPort(), std::string());
        w.AReadFDDataExecute();
        QCOMPARE(messages_.size(), std::size_t(1));
        QCOMPARE(messages_[0].icon, QMessageBox::Critical);
        QVERIFY(messages_[0].text.startsWith(
            QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\nНеуспешно свързване с устройството!\r\n")));
        QCOMPARE(w.StatusMemo->toPlainText(), QString());
        QVERIFY(WaitWindow() == nullptr);
        QVERIFY(w.tbarKlenDate->isHidden());
    }

    // The About box's texts and its default Close button are checked, and then the click on its
    // address label.
    void aboutBox() {
        TAboutBox box;
        box.show();
        QCOMPARE(box.LbModuleName->text(), QStringLiteral("ФУ Сервиз\nобслужване на фискални устройства"));
        QCOMPARE(box.LbMadeBy->text(), QStringLiteral("Разработка: екипът на ФУ Сервиз, 2024"));
        QCOMPARE(box.VersionLabel->text(), QStringLiteral("Версия: ") + QStringLiteral(FD_VERSION_STRING));
        QCOMPARE(box.OKButton->text(), QStringLiteral("Затвори"));
        QVERIFY(box.OKButton->isDefault());

        std::vector<QUrl> opened;
        // The openUrl hook records the address instead of opening a browser, and returns true as
        // if the open had succeeded.
        shell::hooks().openUrl = [&](const QUrl& u) {
            opened.push_back(u);
            return true;
        };
        // One click on the label opens kAboutWebAddress exactly once, over https.
        QTest::mouseClick(box.Label1, Qt::LeftButton);
        QCOMPARE(opened.size(), std::size_t(1));
        QCOMPARE(opened[0], QUrl(QString::fromLatin1(kAboutWebAddress)));
        QCOMPARE(opened[0].scheme(), QStringLiteral("https"));
    }

    void aboutActionShowsModalBoxWithMainCaption() {
        TfrmMain w;
        w.show();
        QString caption;
        // The zero timer fires inside the modal loop that the trigger starts. It reads the box's
        // title and clicks OK so that trigger returns; if no About box is modal, caption stays
        // empty and the checks fail.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
            if (!box) return;
            caption = box->windowTitle();
            box->OKButton->click();
        });
        w.AAbout->trigger();
        QCOMPARE(caption, w.windowTitle());
        QCOMPARE(caption, QStringLiteral("ФУ Сервиз - обслужване на фискални устройства (H18/2018)"));
    }

    // The wait window is a single window created by ShowWaitMessage, reused by later messages and
    // destroyed by CloseWaitMessage.
    void waitWindow() {
        // Progress before any wait window changes nothing.
        SetWaitProgress(50);
        QVERIFY(WaitWindow() == nullptr);

        // The CRLF in the message shows as one line break in the label. A new window starts with
        // no progress bar and the cancel button off.
        ShowWaitMessage(QStringLiteral("Търсене\r\nМоля изчакайте ..."));
        TfrmWait* w = WaitWindow();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Моля изчакайте..."));
        QCOMPARE(w->lMsg->text(), QStringLiteral("Търсене\nМоля изчакайте ..."));
        QVERIFY(!w->ProgressBar->isVisible());
        QVERIFY(!w->btnCancel->isEnabled());

        SetWaitProgress(50);
        QVERIFY(w->ProgressBar->isVisible());
        QCOMPARE(w->ProgressBar->value(), 50);
        // 101 is above 100 and hides the bar. 0xFFFFFFFF, the largest 32-bit unsigned value, hides
        // it too; 50 shows it again.
        SetWaitProgress(101);
        QVERIFY(!w->ProgressBar->isVisible());
        SetWaitProgress(50);
        QVERIFY(w->ProgressBar->isVisible());
        SetWaitProgress(0xFFFFFFFFu);
        QVERIFY(!w->ProgressBar->isVisible());

        // A new message on the same window hides the bar again.
        SetWaitProgress(30);
        // A second message reuses the same window and hides the bar until progress comes again.
        ShowWaitMessage(QStringLiteral("друго"));
        QCOMPARE(WaitWindow(), w);
        QVERIFY(!w->ProgressBar->isVisible());

        // Hidden through its title bar: progress does nothing, the next
        // message shows it again.
        w->close();
        QVERIFY(!w->isVisible());
        SetWaitProgress(40);
        QVERIFY(!w->ProgressBar->isVisible());

        // After CloseWaitMessage there is no window, progress creates none, and a second close
        // must do nothing.
        CloseWaitMessage();
        QVERIFY(WaitWindow() == nullptr);
        SetWaitProgress(50);
        QVERIFY(WaitWindow() == nullptr);
        CloseWaitMessage();  // nothing to close
    }

    void settingsFileBesideTheProgram() {
        // With settingsPath cleared, SettingsFilePath falls back to its default: an ini beside the
        // test program, named after it.
        shell::hooks().settingsPath.clear();
        QCOMPARE(shell::SettingsFilePath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/test_main_window.ini"));
    }

    // The save dialog opens in the program's folder; where nothing can be
    // written there (an installed program), in the user's documents folder,
    // or the home folder when that is missing. The settings file follows the
    // same test of the folder.
    void saveFolderFallsBackWhereTheProgramFolderIsNotWritable_data() {
        // An empty programFolder stands for the writable temporary folder. expected names which of
        // the three folders SaveFolder must return.
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("withDocuments");
        QTest::addColumn<QString>("expected");  // "program", "documents" or "home"
        QTest::newRow("writable") << QString() << true << QStringLiteral("program");
        // Nobody, root included, can create a file there.
        QTest::newRow("not writable") << QStringLiteral("/proc") << true << QStringLiteral("documents");
        QTest::newRow("not writable, no documents") << QStringLiteral("/proc") << false << QStringLiteral("home");
        // A folder that does not exist counts as not writable.
        QTest::newRow("gone") << QStringLiteral("/nonexistent/fdservice") << true << QStringLiteral("documents");
    }
    void saveFolderFallsBackWhereTheProgramFolderIsNotWritable() {
        QFETCH(QString, programFolder);
        QFETCH(bool, withDocuments);
        QFETCH(QString, expected);
        // HOME is moved into the temporary folder so the documents location resolves there. It is
        // set back right after SaveFolder, before any check can fail and leave it changed.
        const QByteArray oldHome = qgetenv("HOME");
        const QString home = dir_->path() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // This guard confirms the documents folder lies inside the temporary home, so the case
        // never touches the real one.
        QVERIFY(documents.startsWith(home + QLatin1Char('/')));
        // Without the documents folder, the fallback must skip it and give the home folder.
        if (withDocuments) QVERIFY(QDir().mkpath(documents));
        if (programFolder.isEmpty()) programFolder = dir_->path();
        const QString folder = shell::SaveFolder(programFolder);
        qputenv("HOME", oldHome);
        const QString want = expected == QLatin1String("program")     ? programFolder
                             : expected == QLatin1String("documents") ? documents
                                                                      : home;
        QCOMPARE(folder, want);
        // IsWritableFolder is true only where the program's folder itself was chosen.
        QCOMPARE(shell::IsWritableFolder(programFolder), expected == QLatin1String("program"));
        // The probe leaves nothing behind.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // The program's own password prompt: the modal input dialog with the
    // caption and prompt it is given, an empty field whose characters are
    // masked; the typed text comes back, a cancel gives nothing.
    void passwordPromptIsMasked_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("typed") << true;
        QTest::newRow("cancelled") << false;
    }
    // Resetting the hooks brings back the real password prompt in place of the one from init that
    // always cancels.
    void passwordPromptIsMasked() {
        QFETCH(bool, accept);
        shell::ResetHooks();
        TfrmMain w;
        w.show();
        QString caption, label, initial;
        int echo = -1;
        // Runs inside the prompt's modal loop. It records what the dialog shows, types a text in
        // both rows and then accepts or rejects, so a cancel must give nothing even with text in
        // the field.
        QTimer::singleShot(0, this, [&] {
            auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            caption = dlg->windowTitle();
            label = dlg->labelText();
            initial = dlg->textValue();
            echo = dlg->textEchoMode();
            dlg->setTextValue(QStringLiteral("тайна 1"));
            if (accept)
                dlg->accept();
            else
                dlg->reject();
        });
        const std::optional<std::string> typed = shell::hooks().password(
            &w, QStringLiteral("Достъп до модема - изисква се парола!"),
            QStringLiteral("Моля въведете парола за достъп до модема"));
        QCOMPARE(caption, QStringLiteral("Достъп до модема - изисква се парола!"));
        QCOMPARE(label, QStringLiteral("Моля въведете парола за достъп до модема"));
        QCOMPARE(initial, QString());
        QCOMPARE(echo, int(QLineEdit::Password));
        QCOMPARE(typed.has_value(), accept);
        if (accept) QCOMPARE(QString::fromStdString(*typed), QStringLiteral("тайна 1"));
    }

    // The program's own save dialog: it opens in the folder it is given
    // with the suggested name, text files first, replaces a file without a
    // question and gives a name typed without an extension ".txt".
    void saveDialog() {
        // Resetting the hooks brings back the real save dialog. The existing file gives the dialog
        // a reason to ask about replacing it.
        shell::ResetHooks();
        TfrmMain w;
        w.show();
        const QString folder = dir_->path() + QLatin1Char('/');
        QFile existing(folder + QStringLiteral("EKL_X_All_B1-B2.txt"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        QString shownFolder, shownName;
        QStringList filters;
        bool noQuestion = false;
        bool asked = false;
        QString suffix;
        // Each call schedules a handler for the next dialog. The handler records what the dialog
        // shows, types a name if one is given and accepts. A second zero timer then catches any
        // message box that pops up, records it and rejects both, so the run cannot hang on a
        // question.
        auto answer = [&](const QString& typed) {
            QTimer::singleShot(0, this, [&, typed] {
                auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dlg) return;
                shownFolder = dlg->directory().absolutePath();
                const QStringList sel = dlg->selectedFiles();
                shownName = sel.isEmpty() ? QString() : QFileInfo(sel.first()).fileName();
                filters = dlg->nameFilters();
                noQuestion = dlg->testOption(QFileDialog::DontConfirmOverwrite);
                suffix = dlg->defaultSuffix();
                if (!typed.isEmpty()) dlg->selectFile(typed);
                static_cast<QDialog*>(dlg)->accept();
                // A question about replacing the file would be a second
                // modal window; it must not come.
                QTimer::singleShot(0, this, [&, dlg = QPointer<QFileDialog>(dlg)] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        asked = true;
                        box->reject();
                        if (dlg) static_cast<QDialog*>(dlg.data())->reject();
                    }
                });
            });
        };
        // Two filters joined by ";;", text files first.
        const QString filter = QStringLiteral("Текстов файл (*.txt);;Всички файлове (*.*)");
        answer(QString());
        const QString chosen = shell::hooks().saveFileName(&w, folder, QStringLiteral("EKL_X_All_B1-B2.txt"), filter);
        // The folder ends with '/', so both sides are compared as absolute paths.
        QCOMPARE(shownFolder, QDir(folder).absolutePath());
        QCOMPARE(shownName, QStringLiteral("EKL_X_All_B1-B2.txt"));
        QCOMPARE(filters, (QStringList{QStringLiteral("Текстов файл (*.txt)"), QStringLiteral("Всички файлове (*.*)")}));
        QVERIFY(noQuestion);
        QCOMPARE(suffix, QStringLiteral("txt"));
        QVERIFY(!asked);
        // The existing file is chosen again, without a question.
        QCOMPARE(chosen, QDir(folder).filePath(QStringLiteral("EKL_X_All_B1-B2.txt")));

        // A name typed without an extension gets the default suffix, so "bez" comes back as
        // "bez.txt".
        answer(QStringLiteral("bez"));
        QCOMPARE(shell::hooks().saveFileName(&w, folder, QStringLiteral("EKL_X_All_B1-B2.txt"), filter),
                 QDir(folder).filePath(QStringLiteral("bez.txt")));
    }

    // Under a Bulgarian locale Qt's own dialogs speak Bulgarian: the save
    // dialog's and the password prompt's buttons.
    void qtDialogsInTheUsersLanguage() {
        shell::ResetHooks();
        const QLocale before;
        // The locale is set to Bulgarian before the Qt translations are installed, so they are
        // loaded for it.
        QLocale::setDefault(QLocale(QLocale::Bulgarian, QLocale::Bulgaria));
        const bool installed = shell::InstallQtTranslations();
        TfrmMain w;
        w.show();
        QStringList saveButtons, promptButtons;
        // Button texts are stripped of their '&' markers and sorted, so neither the accelerator
        // marks nor the button order affect the result.
        auto buttonsOf = [](QDialog* dlg) {
            QStringList texts;
            if (auto* box = dlg->findChild<QDialogButtonBox*>())
                for (QAbstractButton* b : box->buttons()) texts << b->text().remove(QLatin1Char('&'));
            texts.sort();
            return texts;
        };
        QTimer::singleShot(0, this, [&] {
            if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                saveButtons = buttonsOf(dlg);
                static_cast<QDialog*>(dlg)->reject();
            }
        });
        shell::hooks().saveFileName(&w, dir_->path(), QStringLiteral("EKL.txt"), QStringLiteral("Текстов файл (*.txt)"));
        QTimer::singleShot(0, this, [&] {
            if (auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                promptButtons = buttonsOf(dlg);
                dlg->reject();
            }
        });
        shell::hooks().password(&w, QStringLiteral("Достъп до модема - изисква се парола!"),
                                QStringLiteral("Моля въведете парола за достъп до модема"));
        // The locale and the translations are restored before any check, so a failing check does
        // not leave later cases in Bulgarian.
        QLocale::setDefault(before);
        shell::InstallQtTranslations();
        QVERIFY(installed);
        QCOMPARE(saveButtons, (QStringList{QStringLiteral("Запазване"), QStringLiteral("Отказ")}));
        QCOMPARE(promptButtons, (QStringList{QStringLiteral("Добре"), QStringLiteral("Отказ")}));
    }

    void connectWithoutLinkFails() {
        QString err;
        // With no link, connecting fails and the error gives the usual connect failure line
        // followed by the internal error line.
        QVERIFY(!FD_ConnectToDevice(nullptr, "/dev/null", QStringLiteral("x"), err));
        QCOMPARE(err, QStringLiteral("Неуспешно свързване с устройството!\r\n"
                                     "Internal System Error: [FD_ConnectToDevice] FDComm is NULL"));
    }
};

FD_QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
