// The device-data read end to end: the window's own link over a real
// termios port on a pseudo-terminal, against the simulated device registered
// in a temporary ports folder.

#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimeEdit>
#include <QToolBar>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/shell/ShellTestMain.h"
#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "devicesim/SimKlen.h"
#include "shell/MainWindow.h"
#include "shell/ShellHooks.h"
#include "shell/WaitWindow.h"
#include "ScreenGrab.h"
#include "support/SimHarness.h"
#include "support/TimeLapseClock.h"
#include "tests/shell/MainWindowTestAccess.h"

namespace {

// One call of the password hook: the caption and prompt it was given, and whether a wait window
// existed at that moment, which lets the tests check that the prompt closes the wait window before
// asking.
struct Prompt {
    QString caption, prompt;
    bool waitWindowShown = false;
};

// Splitting on '\n' leaves an empty last element when the memo ends with a newline, which is why
// the expected lists end with QString() and the tests read the last written line at size() - 2.
QStringList MemoLines(const TfrmMain& w) { return w.StatusMemo->toPlainText().split(QLatin1Char('\n')); }

// The character format of the last character of the first occurrence of
// text in the memo.
QTextCharFormat FormatOf(const TfrmMain& w, const QString& text) {
    // When the text is absent, find returns a null cursor and the function returns a default
    // QTextCharFormat, so the caller's comparison fails instead of reading a bogus position.
    QTextCursor c = w.StatusMemo->document()->find(text);
    if (c.isNull()) return {};
    QTextCursor at(w.StatusMemo->document());
    // A cursor's charFormat is the format of the character before its position, so a cursor placed
    // at selectionEnd reports the last found character rather than the one after it.
    at.setPosition(c.selectionEnd());
    return at.charFormat();
}

// Compared with QColor == against the memo's foregrounds, so the window must use exactly these RGB
// values.
const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);

// What a screen grab shows of the wait window: the bounds of its message
// colour, how many pixels of it there are, how many navy text pixels lie
// inside them, and whether the progress bar's chunk shows below them.
struct WaitLook {
    // Bounding rectangle of every pixel in the fill colour, in screen coordinates; it stays a null
    // QRect when no such pixel exists.
    QRect box;
    int fill = 0;
    int text = 0;
    // Bluish pixels counted in the strip under the box, taken as the progress bar's chunk.
    int bar = 0;
    // Painted needs more than 20950 fill pixels (419 * 100 / 2 in integer arithmetic) and over 200
    // text pixels, so a window that is only partly drawn, or is drawn without its text, does not
    // count.
    bool Painted() const { return fill > 419 * 100 / 2 && text > 200; }
};

WaitLook LookForWaitWindow(const QImage& img) {
    WaitLook look;
    // A failed grab comes back as a null image and gives an all-zero look, which Painted rejects.
    if (img.isNull()) return look;
    const QRgb fill = qRgb(250, 232, 216);
    // The bounds start inverted, so the first matching pixel sets all four of them.
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Only the RGB bytes are compared, because the grabbed X bytes are copied raw into
            // RGB32 lines and their top byte is whatever the server sent.
            if ((line[x] & 0xFFFFFF) != (fill & 0xFFFFFF)) continue;
            ++look.fill;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    // Without any fill pixel the box stays null and the text and bar counts stay 0.
    if (look.fill == 0) return look;
    // QRect built from two points includes both corners, so a single matching pixel gives a 1 by 1
    // box.
    look.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const QRgb p = img.pixel(x, y);
            // Navy (0,0,128) passes this test and the fill colour (250,232,216) fails it; black
            // text fails as well, because its blue is 0.
            if (qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) > 90) ++look.text;
        }
    }
    // The bar lies in the 33-pixel strip below the message, from its left.
    const QRect strip = QRect(x0, y1 + 1, 270, 33).intersected(img.rect());
    // The strip is clipped to the image first, so pixel() never reads outside it; when the message
    // touches the screen's bottom edge the strip is empty and bar stays 0.
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            // For example, (50,100,200) counts as a bar pixel, since 200 > 50 + 60 and 200 > 120;
            // navy (0,0,128) inside the strip would also count.
            if (qBlue(p) > qRed(p) + 60 && qBlue(p) > 120) ++look.bar;
        }
    }
    return look;
}

// FD_ARTIFACT_DIR is created when it is given; without it the current folder is used as it is.
QString ArtifactDir() {
    const QString dir = qEnvironmentVariable("FD_ARTIFACT_DIR");
    if (dir.isEmpty()) return QDir::currentPath();
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

// Each slot builds its own simulator and window through Start, and init and cleanup reset the
// global hooks around it, so no test depends on another test's window, device or settings.
class FDDataReadTest : public QObject {
    Q_OBJECT

private:
    // Owns the simulated device and the port registered for it; Binary() and Klen() return
    // references into it, which become invalid once it is reset or replaced.
    std::unique_ptr<SimHarness> sim_;
    std::unique_ptr<TfrmMain> w_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Handed to the link by UseTimeLapse so that the long status waits of the error tests pass
    // quickly.
    TimeLapseClock clock_{20};
    // The text of every message box the window asked for, in order; the hook records them, and no
    // dialog is shown.
    QStringList messages_;
    // Answers for the password hook, taken from the front one per prompt; nullopt, or an empty
    // queue, answers as if the user cancelled.
    std::vector<std::optional<std::string>> passwords_;
    std::vector<Prompt> prompts_;

    // A simulated device of this type and firmware, and a fresh window
    // whose first port is the device.
    void Start(const std::string& type = "FPR", const std::string& version = "3.1811.0.0", int baud = 115200) {
        // The version is set after the defaults because it decides the new-type report: 3.1811.0.0
        // gets it and 3.1809.9.9 does not.
        auto cfg = fdsim::SimConfig::Defaults(type, baud);
        cfg.version = version;
        sim_ = std::make_unique<SimHarness>(cfg);
        // The hook makes the window list only this one port, so every window the test makes opens
        // on the simulator.
        const std::string folder = sim_->RegisterPort("fdsim");
        // folder is captured by value, because the hook outlives Start.
        shell::hooks().portList = [folder](std::vector<std::string>* captions, std::vector<std::string>* paths) {
            captions->push_back("fdsim");
            paths->push_back(folder + "/fdsim");
        };
        // NewWindow checks the first port's caption right after construction, so the hook must
        // already be in place.
        NewWindow();
    }
    void NewWindow() {
        // Assigning to w_ destroys any earlier window before the new one is used.
        w_ = std::make_unique<TfrmMain>();
        w_->show();
        // A failing QCOMPARE returns only from this helper; the failure is still recorded for the
        // running test.
        QCOMPARE(w_->PortCaption(), QStringLiteral("fdsim"));
    }
    // Long status waits through the fast clock.
    void UseTimeLapse() { Inside(*w_).FDComm() = std::make_unique<TFDComm>(std::string(), 0, nullptr, &clock_); }
    // The binary module of the simulated device, used to set its status, fiscal data and RAM reset
    // and to count its clock sets.
    fdsim::SimBinary& Binary() { return sim_->Device().Module<fdsim::SimBinary>(); }
    fdsim::SimKlen& Klen() { return sim_->Device().Module<fdsim::SimKlen>(); }

    // Calls the read handler directly and synchronously, not through the action's triggered
    // signal, so the test resumes only after the whole read has finished.
    void Read() { w_->AReadFDDataExecute(); }

private slots:
    // A fresh temporary folder per test holds the settings file, so saved settings never carry
    // over from one test to the next.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        shell::ResetHooks();
        shell::hooks().settingsPath = dir_->path() + QStringLiteral("/fdservice.ini");
        messages_.clear();
        passwords_.clear();
        prompts_.clear();
        shell::hooks().message = [this](QWidget*, QMessageBox::Icon, const QString& text) { messages_ << text; };
        shell::hooks().password = [this](QWidget*, const QString& caption,
                                          const QString& prompt) -> std::optional<std::string> {
            // Records whether a wait window is up at the very moment the program asks for a
            // password.
            prompts_.push_back({caption, prompt, WaitWindow() != nullptr});
            // An empty queue answers nullopt, which is how passwordCancelled and
            // connectPasswordCancelled cancel the prompt.
            if (passwords_.empty()) return std::nullopt;
            auto p = passwords_.front();
            passwords_.erase(passwords_.begin());
            return p;
        };
        // The default locale is set to German and restored to C in cleanup, so the results do not
        // depend on the machine's own locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // The window goes before the simulator, and any wait window is closed, because a failed check
    // returns from a slot early and may leave one open.
    void cleanup() {
        w_.reset();
        sim_.reset();
        CloseWaitMessage();
        shell::ResetHooks();
        QLocale::setDefault(QLocale::c());
    }

    void newTypeFiscalisedWithActiveKlen() {
        Start("FPR", "3.1811.0.0");
        Read();
        // Joining the messages with " | " puts all of them into the failure text.
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        // The whole memo, line by line: empty lines between sections, a 48-dash rule, and an empty
        // last element for the trailing newline.
        const QStringList expected{
            QStringLiteral("Данни за фискалното устройство"),
            QString(),
            QStringLiteral("Фискален принтер (ФПр)"),
            QStringLiteral("ФУ: DT448967    МФП: 02448967"),
            QStringLiteral("Модем: GM123456  [ver: 3.1811.0.0 rev: GSM-M2 rev.3] "),
            QStringLiteral("SIM imsi: 284011234567890  icc: 8935901990012345678"),
            QStringLiteral("Модел: FP-SIM 48[GSM-M2 rev.3][DT]   /ФИСКАЛИЗИРАН/"),
            QStringLiteral("Утройство е от нов тип (H18-2018)"),
            QString(),
            QStringLiteral("Устройството има активен КЛЕН!"),
            QString(),
            QStringLiteral("Начална дата КЛЕН: \t01.03.24 08:00:00"),
            QStringLiteral("Крайна дата КЛЕН: \t15.03.24 18:30:00"),
            QStringLiteral("Брой документи: \t\t1234"),
            QStringLiteral("Брой Z отчети: \t\t87"),
            QString(),
            QString(48, QLatin1Char('-')),
            QString(),
        };
        QCOMPARE(MemoLines(*w_), expected);

        // Styles of the report.
        const QTextCharFormat heading = FormatOf(*w_, QStringLiteral("Данни за фискалното"));
        // FormatOf looks only at the last found character, so these spot checks cover the end of
        // each piece; the loop below checks every character.
        QCOMPARE(heading.fontWeight(), int(QFont::Bold));
        QVERIFY(heading.fontUnderline());
        QCOMPARE(heading.fontPointSize(), 12.0);
        const QTextCharFormat serial = FormatOf(*w_, QStringLiteral("DT448967"));
        QCOMPARE(serial.fontWeight(), int(QFont::Bold));
        QCOMPARE(serial.foreground().color(), kNavy);
        QCOMPARE(FormatOf(*w_, QStringLiteral("Утройство е от нов тип")).foreground().color(), kRed);
        // The last character of "\t\t1234" is the '4', so this checks the 9-point value, while the
        // next line checks its 8-point label.
        QCOMPARE(FormatOf(*w_, QStringLiteral("\t\t1234")).fontPointSize(), 9.0);
        QCOMPARE(FormatOf(*w_, QStringLiteral("Брой документи:")).fontPointSize(), 8.0);
        // The modem serial is navy but not bold, unlike the device serial above.
        QCOMPARE(FormatOf(*w_, QStringLiteral("GM123456")).fontWeight(), int(QFont::Normal));

        // Every piece of the report in its style, colour, size and font,
        // in order.
        struct Piece {
            const char* text;
            bool bold, underline;
            // Left invalid where a piece uses the memo's palette text colour; this is resolved at
            // the comparison.
            QColor color;  // invalid: the window-text colour
            double size;
            const char* font = nullptr;  // nullptr: the window's font
        };
        // A default-constructed QColor is invalid, so it marks the pieces in the window-text
        // colour.
        const QColor text;
        // The pieces are in document order, and each is searched from where the previous one
        // ended; so "[GSM-M2 rev.3]" is found in the model line, after the modem line's "GSM-M2
        // rev.3".
        const Piece pieces[] = {
            {"Данни за фискалното устройство", true, true, text, 12},
            {"Фискален принтер (ФПр)", false, false, kNavy, 8},
            {"ФУ: ", false, false, text, 8},
            {"DT448967", true, false, kNavy, 8},
            {"    МФП: ", false, false, text, 8},
            {"02448967", true, false, kNavy, 8},
            {"Модем: ", false, false, text, 8},
            {"GM123456", false, false, kNavy, 8},
            {"  [ver: ", false, false, text, 8},
            {"3.1811.0.0", false, false, kNavy, 8},
            {" rev: ", false, false, text, 8},
            {"GSM-M2 rev.3", false, false, kNavy, 8},
            {"] ", false, false, text, 8},
            {"SIM imsi: ", false, false, text, 8},
            {"284011234567890", false, false, kNavy, 8},
            {"  icc: ", false, false, text, 8},
            {"8935901990012345678", false, false, kNavy, 8},
            {"Модел: ", false, false, text, 8},
            {"FP-SIM 48", true, false, kNavy, 8},
            {"[GSM-M2 rev.3]", true, false, kNavy, 8},
            {"[DT]", true, false, kNavy, 8},
            {"   /ФИСКАЛИЗИРАН/", true, false, kNavy, 8},
            {"Утройство е от нов тип (H18-2018)", true, false, kRed, 8},
            {"Устройството има активен КЛЕН!", true, false, kNavy, 12},
            {"Начална дата КЛЕН: \t", false, false, text, 8},
            {"01.03.24 08:00:00", true, false, kNavy, 9},
            {"Крайна дата КЛЕН: \t", false, false, text, 8},
            {"15.03.24 18:30:00", true, false, kNavy, 9},
            {"Брой документи: \t\t", false, false, text, 8},
            {"1234", true, false, kNavy, 9},
            {"Брой Z отчети: \t\t", false, false, text, 8},
            {"87", true, false, kNavy, 9},
            {"------------------------------------------------", false, false, text, 8, "Courier New"},
        };
        // The colour and the font family are read from the memo at run time, so the check holds
        // under any theme or default font.
        const QColor windowText = w_->StatusMemo->palette().color(QPalette::Text);
        const QString windowFont = w_->StatusMemo->font().family();
        QTextDocument* doc = w_->StatusMemo->document();
        int from = 0;
        for (const Piece& p : pieces) {
            const QString t = QString::fromUtf8(p.text);
            const QTextCursor found = doc->find(t, from);
            QVERIFY2(!found.isNull(), p.text);
            // Starting at selectionStart() + 1 makes each position report the character before it,
            // so every character of the piece is checked once: for "87" at 100..102, positions 101
            // and 102 give the '8' and the '7'.
            for (int pos = found.selectionStart() + 1; pos <= found.selectionEnd(); ++pos) {
                QTextCursor at(doc);
                at.setPosition(pos);
                const QTextCharFormat f = at.charFormat();
                QVERIFY2((f.fontWeight() == QFont::Bold) == p.bold, p.text);
                QVERIFY2(f.fontUnderline() == p.underline, p.text);
                QVERIFY2(f.foreground().color() == (p.color.isValid() ? p.color : windowText), p.text);
                QVERIFY2(f.fontPointSize() == p.size, p.text);
                QVERIFY2(!f.fontItalic() && !f.fontStrikeOut(), p.text);
                // Only the first family is compared, since fontFamilies may list fallbacks after
                // it.
                QVERIFY2(f.fontFamilies().toStringList().value(0) == (p.font ? QString::fromUtf8(p.font) : windowFont),
                         p.text);
            }
            // Moving from forward keeps later searches from matching text found earlier.
            from = found.selectionEnd();
        }

        // Fields and the KLEN bars.
        QCOMPARE(Inside(*w_).FFDSerial(), QStringLiteral("DT448967"));
        QCOMPARE(Inside(*w_).FModemVersion(), std::string("3.1811.0.0"));
        // The simulator's default tape gives 125, and its document and Z ranges give 1..1234 and
        // 1..87.
        QCOMPARE(Inside(*w_).FKlenCount(), 125);
        QCOMPARE(Inside(*w_).FDocMin(), 1);
        QCOMPARE(Inside(*w_).FDocMax(), 1234);
        QCOMPARE(Inside(*w_).FZMin(), 1);
        QCOMPARE(Inside(*w_).FZMax(), 87);
        // The header length is the memo's length when the report ends, which
        // queryFailureKeepsWhatWasWritten relies on later.
        QCOMPARE(Inside(*w_).FHeaderLength(), w_->MemoTextLength());
        // A new-type device with an active tape shows the parameter and date bars; the number bar
        // stays hidden while the period type is 0.
        QVERIFY(!w_->tbarKlenPrms->isHidden());
        QVERIFY(!w_->tbarKlenDate->isHidden());
        QVERIFY(w_->tbarKlenNumb->isHidden());
        QCOMPARE(w_->cbPeriodTyp->currentIndex(), 0);
        QCOMPARE(w_->cbDocTyp->currentIndex(), 0);
        QVERIFY(w_->ATarvelin->isVisible());
        QVERIFY(w_->APrintKlen->isVisible());
        // Cancel is enabled only while a read runs, so it is off again afterwards.
        QVERIFY(!w_->ACancelRead->isEnabled());

        // Today lies after the tape's last day: the default period is that day.
        QCOMPARE(w_->GetDateTimeFrom(), QDateTime(QDate(2024, 3, 15), QTime(0, 0, 0, 0), Qt::UTC));
        // Both ends of the default period: the tape's last day, from 00:00:00.000 to 23:59:59.999
        // UTC.
        QCOMPARE(w_->GetDateTimeTo(), QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999), Qt::UTC));
        QCOMPARE(w_->GetNumberFrom(), 1);
        QCOMPARE(w_->GetNumberTo(), 1234);

        // Scrolled to the top with the caret at the start, port closed, no
        // wait window.
        QCOMPARE(w_->StatusMemo->verticalScrollBar()->value(), 0);
        // TMemoPos{} is the start of the memo.
        QCOMPARE(w_->StatusMemo->Caret(), TMemoPos{});
        QVERIFY(!w_->StatusMemo->HasSelection());
        QVERIFY(!Inside(*w_).FDComm()->Port->IsOpen());
        QVERIFY(WaitWindow() == nullptr);

        // The period type switches the bars and the number limits.
        w_->cbPeriodTyp->setCurrentIndex(1);
        // Period type 1 is numbered documents: the number bar replaces the date bar, with limits
        // 1..1234.
        QVERIFY(w_->tbarKlenDate->isHidden());
        QVERIFY(!w_->tbarKlenNumb->isHidden());
        QCOMPARE(w_->spDocFrom->minimum(), 1);
        QCOMPARE(w_->spDocTo->maximum(), 1234);
        QCOMPARE(w_->GetNumberTo(), 1234);
        // Type 2 switches the upper number to the Z count, 87.
        w_->cbPeriodTyp->setCurrentIndex(2);
        QCOMPARE(w_->GetNumberTo(), 87);
        QVERIFY(w_->ATarvelin->isVisible());
        w_->cbPeriodTyp->setCurrentIndex(0);
        QVERIFY(!w_->tbarKlenDate->isHidden());
        QVERIFY(w_->tbarKlenNumb->isHidden());

        // A look at the window for a person, once its layout has settled.
        QTest::qWait(50);
        // The widget is grabbed with Qt itself here, since nothing holds the GUI thread; a failed
        // save fails the test.
        QVERIFY(w_->grab().save(ArtifactDir() + QStringLiteral("/fddata_read.png")));
    }

    void olderFirmwareOffersDatesOnly() {
        // Firmware 3.1809.9.9 gets neither the new-type line nor the parameter bar, but keeps the
        // date bar and the Tarvelin action.
        Start("FPR", "3.1809.9.9");
        Read();
        QVERIFY(messages_.isEmpty());
        QVERIFY(!MemoLines(*w_).contains(QStringLiteral("Утройство е от нов тип (H18-2018)")));
        QVERIFY(w_->tbarKlenPrms->isHidden());
        QVERIFY(!w_->tbarKlenDate->isHidden());
        QVERIFY(w_->tbarKlenNumb->isHidden());
        QVERIFY(w_->ATarvelin->isVisible());
    }

    // ECR and ETR share one class line, and FPR8 and FTR share another.
    void deviceClasses_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("classLine");
        QTest::newRow("ECR") << QStringLiteral("ECR") << QStringLiteral("Kасов апарат с фискална памет (ЕКАФП)");
        QTest::newRow("FPR8") << QStringLiteral("FPR8") << QStringLiteral("Фискален принтер (ФПр)");
        QTest::newRow("FUVAS") << QStringLiteral("FUVAS")
                               << QStringLiteral("ФУ вградено в автомат за самообслужване (ФУВАС)");
        QTest::newRow("ETR") << QStringLiteral("ETR") << QStringLiteral("Kасов апарат с фискална памет (ЕКАФП)");
        QTest::newRow("FTR") << QStringLiteral("FTR") << QStringLiteral("Фискален принтер (ФПр)");
    }
    void deviceClasses() {
        QFETCH(QString, type);
        QFETCH(QString, classLine);
        Start(type.toStdString());
        Read();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        const QStringList lines = MemoLines(*w_);
        // value(i) returns an empty string past the end, so a short memo fails the comparison
        // instead of crashing.
        QCOMPARE(lines.value(2), classLine);
        QVERIFY(lines.value(3).startsWith(QStringLiteral("ФУ: ")));
        QVERIFY(lines.value(6).startsWith(QStringLiteral("Модел: ")));
        QVERIFY(lines.contains(QStringLiteral("Устройството има активен КЛЕН!")));
    }

    void notFiscalisedAndSerialPrefix() {
        Start("FPR");
        // The fiscal record is copied, changed and set back as a whole.
        auto f = Binary().GetFiscal();
        f.fiscalized = false;
        Binary().SetFiscal(f);
        sim_->Device().SetInfo("FDIN", "QH123456");
        Read();
        QVERIFY(messages_.isEmpty());
        // A serial starting with "QH" gets no bracketed prefix.
        QCOMPARE(MemoLines(*w_).value(6), QStringLiteral("Модел: FP-SIM 48[GSM-M2 rev.3]   /нефискализиран/"));
        // The window stores the serial as given, without the bracketed prefix.
        QCOMPARE(Inside(*w_).FFDSerial(), QStringLiteral("QH123456"));
    }

    void noActiveKlen() {
        Start("FPR");
        // With this KLEN answer the window reports no active tape and hides all three bars and
        // both tape actions.
        sim_->Device().SetInfo("KLEN", "0 01:03:2024 08.00.00,01:03:2024 08.00.00");
        Read();
        QVERIFY(messages_.isEmpty());
        const QStringList lines = MemoLines(*w_);
        QVERIFY(lines.contains(QStringLiteral("Устройството няма активен КЛЕН!")));
        QVERIFY(!lines.contains(QStringLiteral("Устройството има активен КЛЕН!")));
        QVERIFY(w_->tbarKlenPrms->isHidden());
        QVERIFY(w_->tbarKlenDate->isHidden());
        QVERIFY(w_->tbarKlenNumb->isHidden());
        QVERIFY(!w_->ATarvelin->isVisible());
        QVERIFY(!w_->APrintKlen->isVisible());
    }

    void klenNotSupported() {
        Start("FPR");
        // Every command starting with "INFO KLEN" gets this error status; the window shows no
        // message box, only a memo line followed by an empty line.
        sim_->Device().AddFault({.prefix = "INFO KLEN", .status = std::string("ERROR 1: Unknown command")});
        Read();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        const QStringList lines = MemoLines(*w_);
        const int at = lines.indexOf(QStringLiteral("Устройството не поддържа КЛЕН!"));
        QVERIFY(at > 0);
        QCOMPARE(lines.value(at + 1), QString());
        QVERIFY(w_->tbarKlenDate->isHidden());
        QVERIFY(!w_->ATarvelin->isVisible());
    }

    void busyFiscalPart() {
        Start("FPR");
        // The time lapse is needed because this status makes the link wait a long time before
        // giving up.
        UseTimeLapse();
        Binary().SetStatus('q');
        Read();
        QVERIFY(messages_.isEmpty());
        const QStringList lines = MemoLines(*w_);
        const int at = lines.indexOf(QStringLiteral("Грешка във фискалния модул!"));
        QVERIFY(at > 0);
        QCOMPARE(lines.value(at + 1), QStringLiteral("Комуникацията е блокирана! ФУ заето!"));
        QCOMPARE(FormatOf(*w_, QStringLiteral("Грешка във фискалния модул!")).fontPointSize(), 12.0);
        // Searching the joined text also catches a model line that may not start a line.
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Модел: ")));
        // No model line: the rule line is empty.
        QCOMPARE(lines.value(lines.size() - 2), QString());
    }

    // A read that stops at status 3 (a memory error after a RAM reset) sets
    // the clock and shows no model line; the document and Z counts it shows
    // and offers are the previous read's when the same device answers, and
    // the window's start values (0 to 0) on the first read or when another
    // device answers.
    void ramResetSetsClockAndKeepsCountsOfTheSameDevice_data() {
        // The first-read row sets otherDevice to true because, with no earlier read, it expects
        // the same start values as another device.
        QTest::addColumn<bool>("firstRead");
        QTest::addColumn<bool>("otherDevice");
        QTest::newRow("same device") << false << false;
        QTest::newRow("another device") << false << true;
        QTest::newRow("first read") << true << true;
    }
    void ramResetSetsClockAndKeepsCountsOfTheSameDevice() {
        QFETCH(bool, firstRead);
        QFETCH(bool, otherDevice);
        Start("FPR");
        UseTimeLapse();
        // A good read first stores the counts 1234 and 87 for this serial.
        if (!firstRead) {
            Read();
            QCOMPARE(Inside(*w_).FDocMax(), 1234);
            QCOMPARE(Inside(*w_).FZMax(), 87);
        }

        // Changing FDIN makes the device answer with another serial, so the stored counts must not
        // be reused.
        if (otherDevice && !firstRead) sim_->Device().SetInfo("FDIN", "DT000001");
        Binary().SetRamReset(true);
        const int clockSets = Binary().ClockSets();
        Read();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        // Exactly one clock set happens per RAM-reset read, and it clears the simulator's reset
        // flag.
        QCOMPARE(Binary().ClockSets(), clockSets + 1);
        QVERIFY(!Binary().RamReset());
        const QStringList lines = MemoLines(*w_);
        const int at = lines.indexOf(QStringLiteral("Грешка във фискалния модул!"));
        QVERIFY(at > 0);
        QCOMPARE(lines.value(at + 1), QStringLiteral("Фискалната памет връща грешка!"));
        QCOMPARE(lines.value(at + 2), QString());
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Модел: ")));
        // Switches to document numbers before the bars and spin boxes are checked.
        w_->cbPeriodTyp->setCurrentIndex(1);
        if (otherDevice) {
            // On the first read FDIN is unchanged, so the serial is the default one.
            QCOMPARE(Inside(*w_).FFDSerial(), QString::fromLatin1(firstRead ? "DT448967" : "DT000001"));
            QVERIFY(lines.contains(QStringLiteral("Брой документи: \t\t0")));
            QVERIFY(lines.contains(QStringLiteral("Брой Z отчети: \t\t0")));
            // The start values 0 to 0 are a range: the number bar shows
            // them, for document and Z numbers alike.
            QCOMPARE(Inside(*w_).FDocMin(), 0);
            QCOMPARE(Inside(*w_).FZMin(), 0);
            QVERIFY(w_->tbarKlenNumb->isVisible());
            QCOMPARE(w_->spDocFrom->value(), 0);
            QCOMPARE(w_->spDocTo->value(), 0);
            QVERIFY(w_->ATarvelin->isVisible());
            w_->cbPeriodTyp->setCurrentIndex(2);
            QVERIFY(w_->tbarKlenNumb->isVisible());
            QCOMPARE(w_->spDocFrom->value(), 0);
            QCOMPARE(w_->spDocTo->value(), 0);
            QVERIFY(w_->ATarvelin->isVisible());
        } else {
            QVERIFY(lines.contains(QStringLiteral("Брой документи: \t\t1234")));
            QVERIFY(lines.contains(QStringLiteral("Брой Z отчети: \t\t87")));
            // The same device keeps the previous read's ranges: documents 1..1234, then the Z
            // count 87 under type 2.
            QVERIFY(w_->tbarKlenNumb->isVisible());
            QCOMPARE(w_->spDocFrom->value(), 1);
            QCOMPARE(w_->spDocTo->value(), 1234);
            QCOMPARE(w_->spDocTo->maximum(), 1234);
            w_->cbPeriodTyp->setCurrentIndex(2);
            QCOMPARE(w_->spDocTo->value(), 87);
            QVERIFY(w_->ATarvelin->isVisible());
        }
        // After a RAM reset the date bar is hidden in every row.
        QVERIFY(w_->tbarKlenDate->isHidden());
    }

    void silentFiscalPart() {
        Start("FPR");
        UseTimeLapse();
        Binary().SetStatus('x');  // a status letter outside the table
        Read();
        // Only the message's start and end are fixed; its middle is not checked.
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(
            QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\nФискалното устройството не отговаря!\r\n")));
        QVERIFY(messages_[0].endsWith(QStringLiteral("\r\n\r\nИма връзка с модема но не и с фискалното устройство!"
                                                     "\r\nМоля проверете дали фискалното устройство не е изключено!")));
        const QStringList lines = MemoLines(*w_);
        // The memo's last written line is the silent-block notice.
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Фискалния блок не отговаря!"));
        QVERIFY(w_->tbarKlenDate->isHidden());
        // The memo followed the report down to the red heading, then went
        // back to its top.
        QCOMPARE(w_->StatusMemo->verticalScrollBar()->value(), 0);
        QCOMPARE(w_->StatusMemo->Caret(), TMemoPos{});
        QVERIFY(!w_->StatusMemo->HasSelection());
        // After failing, the read still closes the port.
        QVERIFY(!Inside(*w_).FDComm()->Port->IsOpen());
    }

    void unsupportedDeviceType() {
        Start("XYZ");
        // An unknown type gets no class line, and the report ends with the fiscal-module error
        // heading.
        Read();
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(
            QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\nФУ не отговаря! Системна грешка!\r\n")));
        const QStringList lines = MemoLines(*w_);
        // No class line: the report goes from the empty line to the serial.
        QVERIFY(lines.value(2).startsWith(QStringLiteral("ФУ: ")));
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Грешка във фискалния модул!"));
    }

    void queryFailureKeepsWhatWasWritten() {
        Start("FPR");
        Read();  // one that gets through sets the header length
        // The header length recorded by the good read.
        const int headerBefore = Inside(*w_).FHeaderLength();
        QVERIFY(headerBefore > 0);
        messages_.clear();
        // The IMSI fault stops the second read after the modem line; the memo keeps what was
        // written up to then, shorter than the old header, while FHeaderLength keeps its earlier
        // value.
        sim_->Device().AddFault({.prefix = "INFO IMSI", .status = std::string("ERROR 7: No SIM")});
        Read();
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(
            QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\nГрешка при четене \"SIM - IMSI\"\r\n\r\n")));
        const QStringList lines = MemoLines(*w_);
        QVERIFY(lines.value(4).startsWith(QStringLiteral("Модем: GM123456")));
        QCOMPARE(Inside(*w_).FHeaderLength(), headerBefore);
        QVERIFY(w_->MemoTextLength() < headerBefore);
        QVERIFY(w_->tbarKlenDate->isHidden());
        QVERIFY(WaitWindow() == nullptr);
    }

    void passwordRight() {
        Start("FPR");
        sim_->Device().SetPassword("4321");
        // One queued answer, matching the device's password.
        passwords_ = {std::string("4321")};
        Read();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        QCOMPARE(prompts_.size(), std::size_t(1));
        QCOMPARE(prompts_[0].caption, QStringLiteral("Достъп до модема - изисква се парола!"));
        QCOMPARE(prompts_[0].prompt, QStringLiteral("Моля въведете парола за достъп до модема"));
        QVERIFY(!prompts_[0].waitWindowShown);  // the prompt closes the wait window
        // The login reached the device exactly once.
        QCOMPARE(sim_->Device().GoodLogins(), 1);
        QVERIFY(MemoLines(*w_).contains(QStringLiteral("Устройството има активен КЛЕН!")));
    }

    void passwordWrong() {
        Start("FPR");
        sim_->Device().SetPassword("4321");
        passwords_ = {std::string("wrong-secret")};
        Read();
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\n"
                                                       "Неуспешно свързване с устройството!\r\nНеуспешен логин!\r\n")));
        // The message names the LOGIN command but never the typed password, and the memo is left
        // empty.
        QVERIFY(messages_[0].contains(QStringLiteral("LOGIN")));
        QVERIFY(!messages_[0].contains(QStringLiteral("wrong-secret")));
        QVERIFY(!w_->StatusMemo->toPlainText().contains(QStringLiteral("wrong-secret")));
        QCOMPARE(w_->StatusMemo->toPlainText(), QString());
        QVERIFY(!Inside(*w_).FDComm()->Port->IsOpen());
        QVERIFY(WaitWindow() == nullptr);
    }

    void passwordCancelled() {
        Start("FPR");
        sim_->Device().SetPassword("4321");
        Read();
        // With no queued answer the hook cancels, so no login is sent at all, good or bad.
        QCOMPARE(messages_, QStringList{QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\n"
                                                       "Неуспешно свързване с устройството!\r\n"
                                                       "Операцията отказана от потребителя!")});
        QCOMPARE(sim_->Device().GoodLogins() + sim_->Device().BadLogins(), 0);
        QVERIFY(!Inside(*w_).FDComm()->Port->IsOpen());
        QVERIFY(WaitWindow() == nullptr);
    }

    // Shift+Enter on a device with a password: the program's own modal
    // prompt opens (typed into and accepted with Enter, so key presses and
    // releases pass while the first press is still being delivered), and
    // the device is read once, with one prompt.
    void shiftEnterReadsOnceThroughThePasswordPrompt() {
        Start("FPR");
        sim_->Device().SetPassword("4321");
        // The real prompt, not the test's answer.
        shell::Hooks defaults;
        // swap moves the test's hooks into defaults; then only the settings path and the message
        // hook are put back, leaving the password hook at its default, the program's own
        // QInputDialog.
        std::swap(defaults, shell::hooks());
        shell::ResetHooks();
        shell::hooks().settingsPath = defaults.settingsPath;
        shell::hooks().message = defaults.message;

        int prompts = 0;
        QTimer typist;
        typist.setInterval(20);
        // The timer ticks inside the modal dialog's nested event loop; the "typed" property makes
        // it type into each dialog only once, however often it fires.
        connect(&typist, &QTimer::timeout, this, [&] {
            auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dlg || dlg->property("typed").toBool()) return;
            dlg->setProperty("typed", true);
            ++prompts;
            auto* edit = dlg->findChild<QLineEdit*>();
            // A failing QVERIFY here returns only from the lambda.
            QVERIFY(edit);
            QTest::keyClicks(edit, QStringLiteral("4321"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        typist.start();
        // The memo needs focus in the active window for the Shift+Enter key press to reach it.
        QApplication::setActiveWindow(w_.get());
        w_->StatusMemo->setFocus();
        // keyClick returns only after the whole read, modal prompt included, has finished, which
        // is why the typist is stopped after it.
        QTest::keyClick(w_->StatusMemo, Qt::Key_Return, Qt::ShiftModifier);
        typist.stop();

        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));
        QCOMPARE(prompts, 1);
        QCOMPARE(sim_->Device().GoodLogins(), 1);
        const std::vector<std::string> heard = sim_->Device().HeardCommands();
        // One INFO FDIN shows that the read ran once, even though key events were delivered during
        // the nested loop.
        QCOMPARE(std::count(heard.begin(), heard.end(), std::string("INFO FDIN")), std::ptrdiff_t(1));
        QVERIFY(MemoLines(*w_).contains(QStringLiteral("Устройството има активен КЛЕН!")));
    }

    void otherSpeedIsFound() {
        Start("ECR", "3.1811.0.0", 9600);
        Read();
        QVERIFY(messages_.isEmpty());
        // Speed index 1 is the speed at which the 9600-baud device answered.
        QCOMPARE(Inside(*w_).FDComm()->SpeedIndex, std::uint8_t(1));
        // The link keeps the speed it found for the next read.
        Read();
        QVERIFY(messages_.isEmpty());
        QVERIFY(MemoLines(*w_).contains(QStringLiteral("Устройството има активен КЛЕН!")));
    }

    // ---- the connection routine on its own ----

    void connectWithoutPasswordKeepsWaitWindow() {
        Start("ETR");
        // A separate link with an empty path, so the routine is checked apart from the window's
        // own link.
        TFDComm link(std::string(), 0);
        // A preset value shows that success leaves err untouched.
        QString err = QStringLiteral("untouched");
        QVERIFY(FD_ConnectToDevice(&link, w_->GetComPort(), QStringLiteral("Търсене"), err));
        QCOMPARE(err, QStringLiteral("untouched"));
        QVERIFY(prompts_.empty());
        QVERIFY(link.Port->IsOpen());
        QVERIFY(WaitWindow() && WaitWindow()->isVisible());
        QCOMPARE(WaitWindow()->lMsg->text(), QStringLiteral("Търсене\nМоля изчакайте ..."));
        // The routine leaves both the port and the wait window open, so the test closes them
        // itself.
        link.ClosePort();
        CloseWaitMessage();
    }

    void connectPasswordPromptClosesWaitWindow_data() {
        QTest::addColumn<QString>("msg");
        QTest::newRow("with message") << QStringLiteral("Търсене");
        QTest::newRow("empty message") << QString();
    }
    void connectPasswordPromptClosesWaitWindow() {
        QFETCH(QString, msg);
        Start("ETR");
        sim_->Device().SetPassword("4321");
        // A wait window that is already showing must still be closed before the prompt.
        ShowWaitMessage(QStringLiteral("earlier"));
        passwords_ = {std::string("4321")};
        TFDComm link(std::string(), 0);
        QString err;
        QVERIFY(FD_ConnectToDevice(&link, w_->GetComPort(), msg, err));
        QCOMPARE(prompts_.size(), std::size_t(1));
        QVERIFY(!prompts_[0].waitWindowShown);
        // With a message the wait window comes back for the login; without
        // one none is shown.
        QCOMPARE(WaitWindow() != nullptr, !msg.isEmpty());
        QCOMPARE(sim_->Device().GoodLogins(), 1);
        link.ClosePort();
        CloseWaitMessage();
    }

    void connectPasswordCancelled() {
        Start("ETR");
        sim_->Device().SetPassword("4321");
        TFDComm link(std::string(), 0);
        QString err;
        // On a cancel the routine returns false with the reason in err and closes the wait window.
        QVERIFY(!FD_ConnectToDevice(&link, w_->GetComPort(), QStringLiteral("Търсене"), err));
        QCOMPARE(err, QStringLiteral("Неуспешно свързване с устройството!\r\nОперацията отказана от потребителя!"));
        QVERIFY(WaitWindow() == nullptr);
        // The port is the caller's to close.
        QVERIFY(link.Port->IsOpen());
        link.ClosePort();
    }

    // On a real X server: while the read holds the GUI thread on a slow
    // device, the wait window is on the screen painted in its message colour
    // with its navy text, and shows the progress bar once the progress moves.
    // Nothing else the program has waiting runs meanwhile: neither a posted
    // call nor a due timer (they come after the read), and the read is not
    // entered again.
    void waitWindowPaintedWhileReadBlocks() {
        // Other platforms can show no painted pixels, so the test is skipped there.
        if (!OnRealDisplay()) QSKIP("only a real display shows what is painted");
        ScreenGrabber grabber;
        // ok() needs the X screen and a depth of at least 24 bits, which Grab's 4-byte pixel copy
        // assumes.
        QVERIFY(grabber.ok());
        Start("FPR", "3.1811.0.0", 9600);
        // The modem is slow to give its serial number and the SIM's: the read
        // waits there with the progress bar shown (each answer still within
        // the link's limit for a line).
        sim_->Device().AddFault({.prefix = "INFO SN", .stallAfter = 0, .stallMs = 1500});
        sim_->Device().AddFault({.prefix = "INFO IMSI", .stallAfter = 0, .stallMs = 1500});

        // Shared with the watcher thread: set on the GUI thread just around Read.
        std::atomic<bool> reading{false};
        std::atomic<bool> stop{false};
        QImage message, progress;
        // The watcher uses its own X connection, because the GUI thread is blocked for the whole
        // read; it grabs about every 30 ms, for at most 60 s.
        std::thread watcher([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stop && std::chrono::steady_clock::now() < until) {
                // Sampled before the grab, so a frame is kept only if the read was running when
                // the grab began.
                const bool duringRead = reading;
                const QImage img = grabber.Grab();
                const WaitLook look = LookForWaitWindow(img);
                if (look.Painted() && duringRead) {
                    // The images are written only by the watcher and read after join, which orders
                    // these accesses.
                    if (message.isNull()) message = img;
                    if (progress.isNull() && look.bar > 100) progress = img;
                }
                if (!message.isNull() && !progress.isNull()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        int postedRan = 0, timerRan = 0, readsEntered = 0;
        bool postedDuringRead = false, timerDuringRead = false;
        // The queued call and the 1 ms timer are posted before the read; they may run only once
        // control returns to the event loop.
        QMetaObject::invokeMethod(
            this, [&] { ++postedRan; postedDuringRead = reading; }, Qt::QueuedConnection);
        QTimer::singleShot(1, this, [&] { ++timerRan; timerDuringRead = reading; });
        // Read calls the handler directly, so any triggered signal here would mean the read was
        // entered again through the action.
        connect(w_->AReadFDData, &QAction::triggered, this, [&] { ++readsEntered; });
        reading = true;
        Read();
        reading = false;
        stop = true;
        watcher.join();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QStringLiteral(" | "))));

        // Saved before the checks, so a failing run still leaves whatever was caught.
        if (!message.isNull()) message.save(ScreenshotPath(QStringLiteral("wait_window.png")));
        if (!progress.isNull()) progress.save(ScreenshotPath(QStringLiteral("wait_window_progress.png")));
        QVERIFY2(!message.isNull(), "the wait window was never seen painted during the read");
        QVERIFY2(!progress.isNull(), "the wait window's progress bar was never seen during the read");

        // Neither ran during the read; the QTRY waits then turn the event loop until each has run
        // once.
        QCOMPARE(postedRan + timerRan, 0);
        QTRY_COMPARE(postedRan, 1);
        QTRY_COMPARE(timerRan, 1);
        QVERIFY(!postedDuringRead);
        QVERIFY(!timerDuringRead);
        QCOMPARE(readsEntered, 0);
    }

    void noDeviceAtAnySpeed() {
        // Real time: three speeds of about five seconds each.
        Start("FPR");
        // With the link dropped, every speed times out in real time, and the memo stays empty.
        sim_->Device().SetLinkDropped(true);
        Read();
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\n"
                                                       "Неуспешно свързване с устройството!\r\n"
                                                       "Не е намерено устройство!\r\n\r\n")));
        QCOMPARE(w_->StatusMemo->toPlainText(), QString());
        QVERIFY(WaitWindow() == nullptr);
    }
};

// Builds main through the program's platform choice, so this test runs on the platform the program
// itself would use.
FD_QTEST_MAIN(FDDataReadTest)
#include "test_fddata_read.moc"
