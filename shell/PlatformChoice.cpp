/*
 * Decides whether to pass Qt a list of platforms and builds the argument vector that carries it.
 * CurrentPlatformEnv reads four environment variables and looks for a platform flag.
 * PreferredPlatforms turns that into "xcb", "xcb;wayland" or nothing. The TPlatformArgs
 * constructor puts "-platform <list>" straight after the program's name.
 */
#include "shell/PlatformChoice.h"

#include <cstring>

namespace shell {

PlatformEnv CurrentPlatformEnv(int argc, char** argv) {
    PlatformEnv env;
    env.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    env.display = qgetenv("DISPLAY");
    env.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    env.sessionType = qgetenv("XDG_SESSION_TYPE");
    // Qt reads "-platform" and "--platform" alike.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0))
            env.platformArgument = true;
    }
    return env;
}

QByteArray PreferredPlatforms(const PlatformEnv& env) {
    // A platform argument, a set QT_QPA_PLATFORM or an empty DISPLAY each give an empty list, and
    // the constructor then adds nothing.
    if (env.platformArgument || !env.qpaPlatform.isEmpty() || env.display.isEmpty()) return {};
    QByteArray list = "xcb";
    // Wayland after X, only where Qt itself would consider it.
    if (!env.waylandDisplay.isEmpty() || env.sessionType == "wayland") list += ";wayland";
    return list;
}

TPlatformArgs::TPlatformArgs(int argc, char** argv) : platforms_(PreferredPlatforms(CurrentPlatformEnv(argc, argv))) {
    // argv_ holds pointers into platformFlag_ and platforms_, so neither may change after this
    // point.
    argv_.reserve(static_cast<std::size_t>(argc) + 3);
    if (argc > 0) argv_.push_back(argv[0]);
    if (!platforms_.isEmpty()) {
        argv_.push_back(platformFlag_.data());
        argv_.push_back(platforms_.data());
    }
    for (int i = 1; i < argc; ++i) argv_.push_back(argv[i]);
    // argc_ is counted before the closing nullptr is pushed. For example, argc 2 with a list gives
    // argv[0], "-platform", the list and argv[1]: 4.
    argc_ = static_cast<int>(argv_.size());
    argv_.push_back(nullptr);  // as the C runtime's own argv ends
}

}  // namespace shell
