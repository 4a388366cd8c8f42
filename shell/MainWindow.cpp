// The main window: construction, port choice, stored settings, the memo
// writer, control states and closing.

#include "shell/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "devicedata/FDData.h"
#include "devicelink/FDCommUnit.h"
#include "devicelink/Versions.h"
#include "shell/AboutBox.h"
#include "shell/KlenParams.h"
#include "shell/PortSetting.h"
#include "shell/ShellHooks.h"
#include "shell/ShellStyle.h"

const QEvent::Type TfrmMain::WM_KLEN_LINES = static_cast<QEvent::Type>(QEvent::User + 101);
const QEvent::Type TfrmMain::WM_KLEN_SHOW = static_cast<QEvent::Type>(QEvent::User + 102);
const QEvent::Type TfrmMain::WM_KLEN_DONE = static_cast<QEvent::Type>(QEvent::User + 103);

namespace {

constexpr int kInitialWidth = 490;
constexpr int kInitialHeight = 570;
const char* const kDesignPortCaption = "COM1";
const char* const kSection = "TfrmMain";
const char* const kPortKey = "ComPort";
const char* const kNormPosKey = "NormPos";
const char* const kShowCmdKey = "ShowCmd";

// The product's name and purpose, and the mark of the regulation its
// devices follow.
QString MainCaption() {
    return QString::fromUtf8(kProductName) + QStringLiteral(" - ") + QString::fromUtf8(kProductPurpose) +
           QStringLiteral(" (H18/2018)");
}

QString EscapeMnemonic(QString s) { return s.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Trimmed of blanks and control characters at both ends.
QString TrimPortName(const QString& name) {
    int b = 0, e = name.size();
    while (b < e && (name[b].isSpace() || name[b].category() == QChar::Other_Control)) ++b;
    while (e > b && (name[e - 1].isSpace() || name[e - 1].category() == QChar::Other_Control)) --e;
    return name.mid(b, e - b);
}

QToolBar* NewBar(QWidget* parent, const char* name) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setFixedHeight(30);
    bar->setIconSize(QSize(16, 16));
    return bar;
}

// A box as wide as its longest item when there is room, and sharing the
// bar with its neighbour when there is not (at the window's minimum width);
// the open list always shows the full texts.
void FitComboBox(QComboBox* box) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->setMinimumWidth(150);
    box->setMaximumWidth(box->sizeHint().width());
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 24);
}

// "Courier New" where the desktop has it, else its own fixed-pitch font.
QStringList CourierFamilies() {
    return QStringList{QString::fromLatin1(shell::kCourierNew),
                       QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
}

// The KLEN lines' font: the memo writer's "Courier New", 8 points.
QFont KlenLineFont() {
    QFont f;
    f.setFamilies(CourierFamilies());
    f.setPointSize(8);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

}  // namespace

bool IsNewTypeFirmware(const std::string& version) {
    const std::string reference = GetMajorVersion(version) + ".1810.0.0";
    return CompareVersions(reference, version) >= 0;
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), FUi(this) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(MainCaption());
    resize(kInitialWidth, kInitialHeight);
    setMinimumSize(kInitialWidth, kInitialHeight);
    // The window's font: the desktop's own family at 8 points. The bars
    // are laid out for that size; at a larger one the period and document
    // boxes cannot show their texts within the minimum width.
    QFont windowFont = font();
    windowFont.setPointSize(8);
    setFont(windowFont);
    shell::Dispatcher();

    CreateActions();
    CreateToolbars();
    CreateMenus();

    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    StatusText->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(StatusText, 1);
    statusBar()->setSizeGripEnabled(true);

    // Key preview: the window sees Shift+Enter before the focused control.
    qApp->installEventFilter(this);

    FDComm = std::make_unique<TFDComm>(std::string(), 0);
    FFileName.clear();
    FFDSerial.clear();
    FModemVersion.clear();
    std::vector<std::string> captions, paths;
    try {
        if (shell::hooks().portList)
            shell::hooks().portList(&captions, &paths);
        else
            FDComm->FillComPortList(&captions, &paths);
    } catch (...) {
        // An unreadable port list leaves both menus empty, as an empty one.
        captions.clear();
        paths.clear();
    }
    BuildPortMenus(captions, paths);
}

TfrmMain::~TfrmMain() {
    qApp->removeEventFilter(this);
    // Destroyed without a close request: the settings are written now.
    if (FSettingsRestored && !FSettingsSaved) SaveSettings();
    // Only the writer's own clean-up can be left here: closing waited for
    // its last event.
    TFDDataWriter::WaitForAllWriters(std::chrono::seconds(30));
}

void TfrmMain::CreateActions() {
    QStyle* st = style();
    auto make = [this](const QString& text, const QString& hint, const QIcon& icon) {
        auto* a = new QAction(icon, text, this);
        // The hint is a tooltip only: the status bar's one line is the KLEN
        // count, which a status tip would blank while the pointer rests on
        // a button or menu entry. An action without a hint shows none (its
        // button would otherwise show the bare caption, "ACancelRead").
        a->setToolTip(hint);
        a->setProperty("hint", hint);
        return a;
    };
    AReadFDData = make(QStringLiteral("Изчитане на данни от ФУ"),
                       QStringLiteral("Изчитане на данните за фискалното устройство"),
                       st->standardIcon(QStyle::SP_BrowserReload));
    AClose = make(QStringLiteral("Затвори"), {}, st->standardIcon(QStyle::SP_DialogCloseButton));
    ASaveToFile = make(QStringLiteral("Запис във файл"), QStringLiteral("Запис на прочетените данни във файл"),
                       st->standardIcon(QStyle::SP_DialogSaveButton));
    ACancelRead = make(QStringLiteral("ACancelRead"), {}, st->standardIcon(QStyle::SP_BrowserStop));
    ATarvelin = make(QStringLiteral("Четене на КЛЕН"), QStringLiteral("Изчитане на КЛЕН от устройството"),
                     st->standardIcon(QStyle::SP_FileDialogContentsView));
    APrintKlen = make(QStringLiteral("Печат на КЛЕН"), QStringLiteral("Отпечатване на КЛЕН от самото устройство"),
                      st->standardIcon(QStyle::SP_FileDialogDetailedView));
    AAbout = make(QStringLiteral("За програмата"), {}, QIcon());

    connect(AReadFDData, &QAction::triggered, this, [this] { AReadFDDataExecute(); });
    connect(AClose, &QAction::triggered, this, [this] { close(); });
    connect(ASaveToFile, &QAction::triggered, this, [this] { ASaveToFileExecute(); });
    connect(ACancelRead, &QAction::triggered, this, [this] { ACancelReadExecute(); });
    connect(ATarvelin, &QAction::triggered, this, [this] { ATarvelinExecute(); });
    connect(APrintKlen, &QAction::triggered, this, [this] { APrintKlenExecute(); });
    connect(AAbout, &QAction::triggered, this, [this] { AAboutExecute(); });
}

void TfrmMain::CreateMenus() {
    NReadFDEkl = menuBar()->addMenu(QStringLiteral("Четене контролна лента"));
    NSelectCom = NReadFDEkl->addMenu(QStringLiteral("Избор COM порт"));
    NSelectCom->setObjectName(QStringLiteral("NSelectCom"));
    NReadFDEkl->addAction(AReadFDData);
    NReadFDEkl->addSeparator();
    NReadFDEkl->addAction(ATarvelin);
    NReadFDEkl->addAction(APrintKlen);
    NReadFDEkl->addSeparator();
    NReadFDEkl->addAction(AClose);
    menuBar()->addAction(AAbout);
}

void TfrmMain::CreateToolbars() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The toolbars stack in a fixed order under one another; a hidden one
    // takes no room.
    tbarCommon = NewBar(central, "tbarCommon");
    PortPopup = new QMenu(this);
    PortPopup->setObjectName(QStringLiteral("PortPopup"));
    sbtnPort = new QToolButton(tbarCommon);
    sbtnPort->setObjectName(QStringLiteral("sbtnPort"));
    sbtnPort->setText(QString::fromLatin1(kDesignPortCaption));
    sbtnPort->setMenu(PortPopup);
    sbtnPort->setPopupMode(QToolButton::InstantPopup);
    sbtnPort->setToolButtonStyle(Qt::ToolButtonTextOnly);
    sbtnPort->setMinimumSize(87, 22);
    sbtnPort->setAutoRaise(true);
    QFont bold = sbtnPort->font();
    bold.setBold(true);
    sbtnPort->setFont(bold);
    tbarCommon->addWidget(sbtnPort);
    tbarCommon->addAction(AReadFDData);
    tbarCommon->addAction(ASaveToFile);
    tbarCommon->addAction(AClose);
    if (auto* btnClose = qobject_cast<QToolButton*>(tbarCommon->widgetForAction(AClose)))
        btnClose->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(tbarCommon);

    tbarKlenPrms = NewBar(central, "tbarKlenPrms");
    tbarKlenPrms->addWidget(new QLabel(QStringLiteral("Тип:"), tbarKlenPrms));
    cbPeriodTyp = new QComboBox(tbarKlenPrms);
    cbPeriodTyp->setObjectName(QStringLiteral("cbPeriodTyp"));
    for (int i = 0; i < 3; ++i) cbPeriodTyp->addItem(klen::PeriodTypeText(i));
    FitComboBox(cbPeriodTyp);
    tbarKlenPrms->addWidget(cbPeriodTyp);
    tbarKlenPrms->addWidget(new QLabel(QStringLiteral(" Док.: "), tbarKlenPrms));
    cbDocTyp = new QComboBox(tbarKlenPrms);
    cbDocTyp->setObjectName(QStringLiteral("cbDocTyp"));
    for (int i = 0; i < klen::kDocTypeCount; ++i) cbDocTyp->addItem(klen::DocTypeText(i));
    FitComboBox(cbDocTyp);
    tbarKlenPrms->addWidget(cbDocTyp);
    connect(cbPeriodTyp, &QComboBox::currentIndexChanged, this, [this] { cbPeriodTypChange(); });
    connect(cbDocTyp, &QComboBox::currentIndexChanged, this, [this] { cbDocTypChange(); });
    tbarKlenPrms->hide();
    layout->addWidget(tbarKlenPrms);

    auto dateEdit = [](QWidget* parent) {
        auto* e = new QDateEdit(parent);
        e->setCalendarPopup(true);
        return e;
    };
    auto timeEdit = [](QWidget* parent) {
        auto* e = new QTimeEdit(parent);
        e->setDisplayFormat(QStringLiteral("HH:mm"));
        return e;
    };
    tbarKlenDate = NewBar(central, "tbarKlenDate");
    tbarKlenDate->addWidget(new QLabel(QStringLiteral(" От: "), tbarKlenDate));
    eDateFrom = dateEdit(tbarKlenDate);
    eTimeFrom = timeEdit(tbarKlenDate);
    tbarKlenDate->addWidget(eDateFrom);
    tbarKlenDate->addWidget(eTimeFrom);
    tbarKlenDate->addWidget(new QLabel(QStringLiteral(" До: "), tbarKlenDate));
    eDateTo = dateEdit(tbarKlenDate);
    eTimeTo = timeEdit(tbarKlenDate);
    tbarKlenDate->addWidget(eDateTo);
    tbarKlenDate->addWidget(eTimeTo);
    tbarKlenDate->addSeparator();
    tbarKlenDate->addAction(ATarvelin);
    tbarKlenDate->addAction(APrintKlen);
    tbarKlenDate->addAction(ACancelRead);
    tbarKlenDate->hide();
    layout->addWidget(tbarKlenDate);

    tbarKlenNumb = NewBar(central, "tbarKlenNumb");
    tbarKlenNumb->addWidget(new QLabel(QStringLiteral(" От: "), tbarKlenNumb));
    spDocFrom = new QSpinBox(tbarKlenNumb);
    spDocFrom->setMinimumWidth(90);
    tbarKlenNumb->addWidget(spDocFrom);
    tbarKlenNumb->addWidget(new QLabel(QStringLiteral(" До: "), tbarKlenNumb));
    spDocTo = new QSpinBox(tbarKlenNumb);
    spDocTo->setMinimumWidth(90);
    tbarKlenNumb->addWidget(spDocTo);
    tbarKlenNumb->addSeparator();
    tbarKlenNumb->addAction(ATarvelin);
    tbarKlenNumb->addAction(APrintKlen);
    tbarKlenNumb->addAction(ACancelRead);
    tbarKlenNumb->hide();
    layout->addWidget(tbarKlenNumb);

    // The memo draws the KLEN lines straight from the line list: a tape of
    // a million lines costs it nothing per line.
    StatusMemo = new TStatusMemo(central);
    StatusMemo->setObjectName(QStringLiteral("StatusMemo"));
    StatusMemo->SetLineSource(&FLines, &FLinesLock);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StatusMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont = StatusMemo->font();
    memoFont.setPointSize(8);
    StatusMemo->setFont(memoFont);
    StatusMemo->setTabStopDistance(QFontMetricsF(memoFont).horizontalAdvance(QLatin1Char(' ')) * 12);
    StatusMemo->SetLineFont(KlenLineFont());
    StatusMemo->hide();
    layout->addWidget(StatusMemo, 1);

    setCentralWidget(central);
    ATarvelinUpdate();
}

// ---- ports ----

QAction* TfrmMain::NewPortMenuItem(QMenu* owner, const QString& caption, const std::string& path) {
    auto* item = new QAction(EscapeMnemonic(caption), owner);
    item->setData(QString::fromStdString(path));
    item->setProperty("caption", caption);
    connect(item, &QAction::triggered, this, [this, item] { PortItemClick(item); });
    owner->addAction(item);
    return item;
}

void TfrmMain::BuildPortMenus(const std::vector<std::string>& captions, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const QString name = TrimPortName(QString::fromStdString(captions[i]));
        const std::string path = i < paths.size() ? paths[i] : std::string();
        NewPortMenuItem(PortPopup, name, path);
        NewPortMenuItem(NSelectCom, name, path);
    }
    if (FPortPath.isEmpty() && !PortPopup->actions().isEmpty()) PortPopup->actions().first()->trigger();
}

void TfrmMain::PortItemClick(QAction* item) {
    // A port item is a valid choice when it names a device.
    const QString path = item->data().toString();
    if (path.isEmpty()) return;
    sbtnPort->setText(EscapeMnemonic(item->property("caption").toString()));
    FPortPath = path;
}

void TfrmMain::SelectComPort(const std::string& path) {
    if (path.empty()) return;
    const QString p = QString::fromStdString(path);
    for (QAction* item : PortPopup->actions()) {
        if (item->data().toString() == p) item->trigger();
    }
}

std::string TfrmMain::GetComPort() const { return FPortPath.toStdString(); }

QString TfrmMain::PortCaption() const {
    QString s = sbtnPort->text();
    return s.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// ---- settings ----

void TfrmMain::RestoreSettings() {
    QSettings ini(shell::SettingsFilePath(), QSettings::IniFormat);
    ini.beginGroup(QString::fromLatin1(kSection));
    const QString stored = ini.value(QString::fromLatin1(kPortKey)).toString();
    // An unquoted list in a hand-edited file reads back as a string list.
    const QVariant posValue = ini.value(QString::fromLatin1(kNormPosKey));
    const QString pos = posValue.typeId() == QMetaType::QStringList ? posValue.toStringList().join(QLatin1Char(','))
                                                                     : posValue.toString();
    const int showCmd = ini.value(QString::fromLatin1(kShowCmdKey), 1).toInt();
    ini.endGroup();

    bool placed = false;
    const QStringList parts = pos.split(QLatin1Char(','));
    if (parts.size() == 4) {
        int v[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) v[i] = parts[i].trimmed().toInt(&ok);
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (ok && v[2] > 0 && v[3] > 0 && v[2] < 20000 && v[3] < 20000) {
            QRect r(v[0], v[1], std::max(v[2], kInitialWidth), std::max(v[3], kInitialHeight));
            // A placement on a screen that is gone would hide the window.
            if (!screen || screen->virtualGeometry().intersects(r)) {
                setGeometry(r);
                placed = true;
            }
        }
    }
    if (!placed) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    if (showCmd == 3) setWindowState(windowState() | Qt::WindowMaximized);
    SelectComPort(shell::UnscramblePortValue(stored).toStdString());
}

void TfrmMain::SaveSettings() {
    QSettings ini(shell::SettingsFilePath(), QSettings::IniFormat);
    ini.beginGroup(QString::fromLatin1(kSection));
    ini.setValue(QString::fromLatin1(kPortKey), shell::ScramblePortValue(FPortPath));
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    // Written by hand: the numbers must not follow the locale.
    ini.setValue(QString::fromLatin1(kNormPosKey), QString::number(r.x()) + QLatin1Char(',') +
                                                       QString::number(r.y()) + QLatin1Char(',') +
                                                       QString::number(r.width()) + QLatin1Char(',') +
                                                       QString::number(r.height()));
    ini.setValue(QString::fromLatin1(kShowCmdKey), isMaximized() ? 3 : 1);
    ini.endGroup();
    ini.sync();
    FSettingsSaved = true;
}

// ---- showing and closing ----

void TfrmMain::showEvent(QShowEvent* e) {
    if (!FSettingsRestored) {
        FSettingsRestored = true;
        RestoreSettings();
        FormShow();
    }
    QMainWindow::showEvent(e);
}

void TfrmMain::FormShow() {
    StatusMemo->clear();
    StatusMemo->show();
    StatusMemo->setFocus();
    EnableControls(true);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    SaveSettings();
    if (FJobRunning) {
        // Ask the job to stop and close once it has ended; the event loop
        // keeps serving the job's calls meanwhile.
        FCancelRequest = 1;
        FCloseWhenDone = true;
        e->ignore();
        return;
    }
    e->accept();
}

void TfrmMain::JobEnded() {
    FJobRunning = false;
    if (FCloseWhenDone) {
        FCloseWhenDone = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TfrmMain::AAboutExecute() {
    TAboutBox box(this);
    box.setWindowTitle(windowTitle());
    box.exec();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        if (auto* button = qobject_cast<QToolButton*>(watched)) {
            const QAction* a = button->defaultAction();
            if (a && a->parent() == this && a->property("hint").toString().isEmpty()) return true;
        }
    } else if (e->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* k = static_cast<QKeyEvent*>(e);
        if (w && w->window() == this && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (k->modifiers() & Qt::ShiftModifier) && !k->isAutoRepeat()) {
            // A key press that no widget takes travels up to the parents and
            // passes this filter once per stop; it counts once. A later stop
            // of the same press is the same event at an ancestor of the stop
            // before. Nothing else tells: the read may run a modal prompt
            // whose own key presses come and go meanwhile, and a press whose
            // release never came may leave its address to the next one.
            const bool laterStop = e == FKeyPress.event && k->timestamp() == FKeyPress.timestamp &&
                                   FKeyPress.stop && w != FKeyPress.stop && w->isAncestorOf(FKeyPress.stop);
            if (!laterStop) AReadFDData->trigger();
            // Noted after the read, which may have seen other presses.
            FKeyPress = {e, k->timestamp(), w};
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- control states ----

void TfrmMain::EnableControls(bool enable) {
    sbtnPort->setEnabled(enable);
    AReadFDData->setEnabled(enable);
    ASaveToFile->setEnabled(enable);
    ATarvelin->setEnabled(enable);
    APrintKlen->setEnabled(enable);
    AClose->setEnabled(enable);
    ACancelRead->setEnabled(!enable);
    FCancelRequest = 0;
    ASaveToFileUpdate();
    UpdateKlenActions();
}

void TfrmMain::UpdateKlenActions() { ATarvelinUpdate(); }

// ---- memo writer ----

void TfrmMain::AddText(const QString& text, TFontStyles style, int size, const QColor& color,
                       const QString& fontName) {
    QTextCharFormat f;
    f.setFontWeight((style & fsBold) ? QFont::Bold : QFont::Normal);
    f.setFontItalic(style & fsItalic);
    f.setFontUnderline(style & fsUnderline);
    f.setFontStrikeOut(style & fsStrikeOut);
    f.setForeground(color);
    f.setFontPointSize(size);
    if (fontName == QLatin1String(shell::kCourierNew)) {
        f.setFontFamilies(CourierFamilies());
        f.setFontStyleHint(QFont::Monospace);
        f.setFontFixedPitch(true);
    } else {
        f.setFontFamilies(QStringList{fontName});
    }
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    StatusMemo->AppendText(t, f);
}

void TfrmMain::AddText(const QString& text) {
    AddText(text, fsNone, 8, StatusMemo->palette().color(QPalette::Text), StatusMemo->font().family());
}

void TfrmMain::AddText(const QString& text, TFontStyles style, const QColor& color) {
    AddText(text, style, 8, color, StatusMemo->font().family());
}

void TfrmMain::AddLine(const QString& text) {
    AddText(text);
    AddText(QStringLiteral("\n"));
}

void TfrmMain::AddLine(const QString& text, TFontStyles style, const QColor& color) {
    AddText(text, style, 8, color, StatusMemo->font().family());
    AddText(QStringLiteral("\n"));
}

void TfrmMain::AddLine(const QString& text, TFontStyles style, const QColor& color, int size) {
    AddText(text, style, size, color, StatusMemo->font().family());
    AddText(QStringLiteral("\n"));
}

void TfrmMain::AddLine(const QString& text, const QString& fontName) {
    AddText(text, fsNone, 8, StatusMemo->palette().color(QPalette::Text), fontName);
    AddText(QStringLiteral("\n"));
}

int TfrmMain::MemoTextLength() const {
    return static_cast<int>(std::min<qint64>(StatusMemo->TextLength(), std::numeric_limits<int>::max()));
}

void TfrmMain::ClearBelowHeader() { StatusMemo->TruncateAt(std::clamp(FHeaderLength, 0, MemoTextLength())); }

void TfrmMain::ScrollMemoToTop() {
    // Scrolled directly: nothing is typed into the desktop on the user's
    // behalf.
    StatusMemo->setFocus();
    StatusMemo->ScrollToTop();
}

void TfrmMain::SetStatusText(const QString& text) { StatusText->setText(text); }

QString TfrmMain::StatusBarText() const { return StatusText->text(); }
