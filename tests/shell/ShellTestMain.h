#pragma once
// The window tests' main: the application object is made as the program
// makes it, on the platform the program would choose, so that a run with a
// Wayland desktop's variables set goes through the same choice.
// FD_TEST_EXPECT_PLATFORM, when set, names the platform the run must be on:
// a run that landed elsewhere fails at once, rather than passing by skipping
// what only a real display shows.

#include <QApplication>
#include <QtTest>
#include <cstdio>

#include "shell/PlatformChoice.h"

inline bool OnExpectedPlatform() {
    const QString expected = qEnvironmentVariable("FD_TEST_EXPECT_PLATFORM");
    if (expected.isEmpty() || QGuiApplication::platformName() == expected) return true;
    std::fprintf(stderr, "The window tests run on the platform \"%s\", not on \"%s\" as this run requires\n",
                 qPrintable(QGuiApplication::platformName()), qPrintable(expected));
    return false;
}

#define FD_QTEST_MAIN(TestObject)                                  \
    int main(int argc, char** argv) {                              \
        shell::TPlatformArgs platformArgs(argc, argv);             \
        QApplication app(platformArgs.argc(), platformArgs.argv()); \
        app.setAttribute(Qt::AA_Use96Dpi, true);                   \
        if (!OnExpectedPlatform()) return 1;                       \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, platformArgs.argc(), platformArgs.argv()); \
    }
