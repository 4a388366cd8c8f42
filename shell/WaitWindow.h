#pragma once
// The wait window the main window shows while it works with a device in the
// GUI thread, and the connection of a device link with it.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class TFDComm;

class TfrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* parent = nullptr);

    QLabel* lMsg;
    QWidget* pBottom;
    QPushButton* btnCancel;  // never enabled: the wait offers no way to cancel
    QProgressBar* ProgressBar;
};

// The one wait window; null while none exists.
TfrmWait* WaitWindow();

// Creates the window when there is none, sets its message (a CR LF starts
// a new line), hides the bar, shows it and paints it on the screen at once:
// the caller keeps the GUI thread busy, so no event loop would paint it, and
// none runs here either (no input, timer or posted event is handled).
void ShowWaitMessage(const QString& msg);
// 0..100 shows the bar at that position; 101 and above hide it; the window
// is painted on the screen at once. Nothing happens while no window exists
// or the window is hidden.
void SetWaitProgress(std::uint32_t value);
// Hides and frees the window.
void CloseWaitMessage();

// Connects FDComm to the device on the port (a device path): finds the
// speed, asks for the modem password when the device wants one, logs in.
// True with the port left open; False with ErrText set. Never throws. The
// password lives only inside this call.
bool FD_ConnectToDevice(TFDComm* FDComm, const std::string& port, const QString& msg, QString& errText);
