#pragma once
// Which windowing platform the program asks Qt for.
//
// The wait window is painted while a device-data read holds the GUI thread
// by asking the X server directly (see WaitWindow.cpp); no other platform
// lets a held window be painted. On a Wayland desktop that also offers an X
// display (XWayland), Qt would choose its Wayland platform, and the wait
// window would stay blank until the read ends. So where an X display is set
// and the user has chosen no platform, the program asks for X first, then
// Wayland: Qt tries a list in turn, so an X display that does not answer
// still lets the program start on Wayland. A user's own choice (the
// QT_QPA_PLATFORM variable or a -platform argument) always wins, and with
// no X display Qt keeps its own choice.

#include <QByteArray>
#include <vector>

namespace shell {

// What the choice depends on: the environment and whether the command line
// names a platform itself.
struct PlatformEnv {
    QByteArray qpaPlatform;     // QT_QPA_PLATFORM
    QByteArray display;         // DISPLAY
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY
    QByteArray sessionType;     // XDG_SESSION_TYPE
    bool platformArgument = false;
};

// The environment of this process and its command line.
PlatformEnv CurrentPlatformEnv(int argc, char** argv);

// The platforms to ask Qt for, most wanted first, separated by ';'; empty
// leaves the choice to Qt.
QByteArray PreferredPlatforms(const PlatformEnv& env);

// The arguments for the application object: the program's own, with
// "-platform <list>" after the program's name when PreferredPlatforms gives a
// list. An argument rather than the environment variable, so that programs
// started from this one (the desktop's URL handler) inherit nothing. The
// application object keeps and edits what argc() and argv() refer to, so
// this must outlive it.
class TPlatformArgs {
public:
    TPlatformArgs(int argc, char** argv);
    TPlatformArgs(const TPlatformArgs&) = delete;
    TPlatformArgs& operator=(const TPlatformArgs&) = delete;

    int& argc() { return argc_; }
    char** argv() { return argv_.data(); }
    // The list asked for; empty when the arguments are the program's own.
    const QByteArray& Platforms() const { return platforms_; }

private:
    QByteArray platformFlag_ = "-platform";
    QByteArray platforms_;
    std::vector<char*> argv_;
    int argc_ = 0;
};

}  // namespace shell
