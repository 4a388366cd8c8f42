#include "shell/WaitWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#ifdef FD_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "devicelink/EAbort.h"
#include "devicelink/FDCommUnit.h"
#include "shell/ShellHooks.h"

namespace {

QPointer<TfrmWait> g_wait;

QString ToLabelText(QString msg) {
    msg.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return msg;
}

QWidget* MainWindowOf() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("TfrmMain") && w->isVisible()) return w;
    }
    return nullptr;
}

void CentreOver(QWidget* w, QWidget* over) {
    QRect area;
    if (over) {
        area = over->frameGeometry();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

#ifdef FD_HAVE_XCB
// True once the X server shows the window (it and every ancestor mapped). A
// window manager maps a new window when it has framed it, so this can lag
// behind the map request.
bool IsViewable(xcb_connection_t* c, xcb_window_t id) {
    xcb_get_window_attributes_reply_t* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}
#endif

// Paints the window on the screen now. The caller holds the GUI thread, and
// no other window message may be handled meanwhile: no user input, and none
// of the program's timers or posted events, which could re-enter the main
// window's actions. So no event loop runs here. A widget is painted to the
// screen only once its window has been reported exposed, which on X comes
// as an event that only an event loop would deliver: on X the window's state
// is asked of the server directly (waiting a short, bounded while for it to
// be shown), and the window is then marked as mapped so that the paint goes
// through. Only X is handled so, which is why the program runs through X
// wherever an X display exists (see PlatformChoice.h). The offscreen
// platform exposes a window as it is shown; elsewhere (a Wayland desktop
// without X) a window may not be exposed yet, and then its paint shows only
// once the event loop runs again.
void PaintNow(QWidget* w, bool justShown) {
#ifdef FD_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (c && !w->testAttribute(Qt::WA_Mapped)) {
        const auto id = static_cast<xcb_window_t>(w->winId());
        xcb_flush(c);
        // A window just shown gets a short while to come up; later (at a
        // progress step) it is only asked about.
        QElapsedTimer waited;
        waited.start();
        bool viewable = IsViewable(c, id);
        while (!viewable && justShown && waited.elapsed() < 300) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            viewable = IsViewable(c, id);
        }
        if (viewable) w->setAttribute(Qt::WA_Mapped);
    }
    w->repaint();
    if (c) xcb_flush(c);
#else
    (void)justShown;
    w->repaint();
#endif
}

}  // namespace

TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmWait"));
    setFixedSize(419, 148);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lMsg = new QLabel(this);
    lMsg->setObjectName(QStringLiteral("lMsg"));
    lMsg->setAlignment(Qt::AlignCenter);
    lMsg->setTextFormat(Qt::PlainText);
    lMsg->setWordWrap(true);
    lMsg->setAutoFillBackground(true);
    QPalette pal = lMsg->palette();
    pal.setColor(QPalette::Window, QColor(250, 232, 216));
    pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lMsg->setPalette(pal);
    QFont f = lMsg->font();
    f.setBold(true);
    f.setPixelSize(16);
    lMsg->setFont(f);
    layout->addWidget(lMsg, 1);

    pBottom = new QWidget(this);
    pBottom->setFixedHeight(33);
    layout->addWidget(pBottom);

    ProgressBar = new QProgressBar(pBottom);
    ProgressBar->setGeometry(5, 14, 255, 11);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();

    btnCancel = new QPushButton(QStringLiteral("Отказ"), pBottom);
    btnCancel->setGeometry(338, 4, 75, 24);
    btnCancel->setEnabled(false);
}

TfrmWait* WaitWindow() { return g_wait.data(); }

void ShowWaitMessage(const QString& msg) {
    if (!g_wait) g_wait = new TfrmWait(MainWindowOf());
    g_wait->setWindowTitle(QStringLiteral("Моля изчакайте..."));
    g_wait->lMsg->setText(ToLabelText(msg));
    g_wait->ProgressBar->hide();
    const bool show = !g_wait->isVisible();
    if (show) {
        CentreOver(g_wait, g_wait->parentWidget());
        g_wait->show();
    }
    PaintNow(g_wait, show);
}

void SetWaitProgress(std::uint32_t value) {
    if (!g_wait || !g_wait->isVisible()) return;
    g_wait->ProgressBar->setValue(static_cast<int>(value > 100 ? 100 : value));
    g_wait->ProgressBar->setVisible(value < 101);
    PaintNow(g_wait, false);
}

void CloseWaitMessage() {
    if (!g_wait) return;
    TfrmWait* w = g_wait.data();
    g_wait = nullptr;
    w->hide();
    delete w;
}

bool FD_ConnectToDevice(TFDComm* FDComm, const std::string& port, const QString& msg, QString& errText) {
    const QString waitText = msg + QStringLiteral("\r\nМоля изчакайте ...");
    try {
        if (!FDComm) throw EAbort("Internal System Error: [FD_ConnectToDevice] FDComm is NULL");
        FDComm->PortNumber = port;
        if (!msg.isEmpty()) ShowWaitMessage(waitText);
        bool needPassword = false;
        if (!FDComm->AutoConnect(needPassword, false))
            throw EAbort("Не е намерено устройство!\r\n\r\n" + FDComm->LastError);
        if (needPassword) {
            CloseWaitMessage();
            std::optional<std::string> password =
                shell::hooks().password(MainWindowOf(), QStringLiteral("Достъп до модема - изисква се парола!"),
                                        QStringLiteral("Моля въведете парола за достъп до модема"));
            if (!password) throw EAbort("Операцията отказана от потребителя!");
            if (!msg.isEmpty()) ShowWaitMessage(waitText);
            const bool ok = FDComm->Login(*password);
            // The password is not kept beyond the login.
            std::fill(password->begin(), password->end(), '\0');
            if (!ok) throw EAbort("Неуспешен логин!\r\n" + FDComm->LastError);
        }
        return true;
    } catch (const std::exception& e) {
        errText = QStringLiteral("Неуспешно свързване с устройството!\r\n") + QString::fromStdString(e.what());
    } catch (...) {
        errText = QStringLiteral("Неуспешно свързване с устройството!\r\nUnknown error");
    }
    return false;
}
