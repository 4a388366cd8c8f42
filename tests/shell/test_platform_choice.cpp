// The windowing platform the program asks for: X wherever an X display is
// set and the user chose none, with Wayland after it where Qt would consider
// Wayland; otherwise Qt's own choice. That the platform asked for is the one
// Qt then runs on is shown by the window tests run with a Wayland desktop's
// variables (shell_wayland.*).

#include <QtTest>
#include <vector>

#include "shell/PlatformChoice.h"
#include "support/ScopedEnv.h"

using shell::PlatformEnv;

class PlatformChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void preferredPlatforms_data() {
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<bool>("platformArgument");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("X desktop") << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray("x11") << false
                                   << QByteArray("xcb");
        QTest::newRow("Wayland desktop with an X display")
            << QByteArray() << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("wayland") << false
            << QByteArray("xcb;wayland");
        QTest::newRow("Wayland display only named") << QByteArray() << QByteArray(":1") << QByteArray("wayland-1")
                                                    << QByteArray() << false << QByteArray("xcb;wayland");
        QTest::newRow("Wayland session only named") << QByteArray() << QByteArray(":1") << QByteArray()
                                                    << QByteArray("wayland") << false << QByteArray("xcb;wayland");
        QTest::newRow("Wayland without X") << QByteArray() << QByteArray() << QByteArray("wayland-0")
                                           << QByteArray("wayland") << false << QByteArray();
        QTest::newRow("no display at all") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << false
                                           << QByteArray();
        QTest::newRow("the user's variable") << QByteArray("wayland") << QByteArray(":0") << QByteArray("wayland-0")
                                             << QByteArray("wayland") << false << QByteArray();
        QTest::newRow("the user's argument") << QByteArray() << QByteArray(":0") << QByteArray("wayland-0")
                                             << QByteArray("wayland") << true << QByteArray();
    }
    void preferredPlatforms() {
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(bool, platformArgument);
        QFETCH(QByteArray, expected);
        PlatformEnv env{qpaPlatform, display, waylandDisplay, sessionType, platformArgument};
        QCOMPARE(shell::PreferredPlatforms(env), expected);
    }

    // The list goes in as "-platform" right after the program's name, the
    // program's own arguments follow unchanged, and argv ends with a null as
    // the C runtime's does. A command line that names a platform itself, in
    // either spelling, is passed on untouched.
    void argumentsForTheApplication_data() {
        QTest::addColumn<QByteArrayList>("given");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("own arguments kept") << QByteArrayList{"prog", "-reverse", "file"}
                                            << QByteArrayList{"prog", "-platform", "xcb;wayland", "-reverse", "file"};
        QTest::newRow("program name alone") << QByteArrayList{"prog"}
                                            << QByteArrayList{"prog", "-platform", "xcb;wayland"};
        QTest::newRow("-platform given") << QByteArrayList{"prog", "-platform", "offscreen"}
                                         << QByteArrayList{"prog", "-platform", "offscreen"};
        QTest::newRow("--platform given") << QByteArrayList{"prog", "--platform", "offscreen", "x"}
                                          << QByteArrayList{"prog", "--platform", "offscreen", "x"};
    }
    void argumentsForTheApplication() {
        QFETCH(QByteArrayList, given);
        QFETCH(QByteArrayList, expected);
        ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);
        ScopedEnv display("DISPLAY", ":7");
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-7");
        ScopedEnv session("XDG_SESSION_TYPE", "wayland");
        std::vector<char*> argv;
        for (QByteArray& a : given) argv.push_back(a.data());
        argv.push_back(nullptr);
        shell::TPlatformArgs args(static_cast<int>(given.size()), argv.data());
        QByteArrayList got;
        for (int i = 0; i < args.argc(); ++i) got << QByteArray(args.argv()[i]);
        QCOMPARE(got, expected);
        QVERIFY(args.argv()[args.argc()] == nullptr);
        // The program's own strings are passed on, not copies of them.
        QVERIFY(args.argv()[0] == argv[0]);
    }

    void userVariableLeavesTheArgumentsAlone() {
        ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
        ScopedEnv display("DISPLAY", ":7");
        QByteArray prog("prog");
        char* argv[] = {prog.data(), nullptr};
        shell::TPlatformArgs args(1, argv);
        QCOMPARE(args.argc(), 1);
        QVERIFY(args.Platforms().isEmpty());
    }
};

QTEST_GUILESS_MAIN(PlatformChoiceTest)
#include "test_platform_choice.moc"
