#include <QApplication>

#include "devicedata/FDData.h"
#include "shell/MainWindow.h"
#include "shell/PlatformChoice.h"
#include "shell/QtTranslations.h"
#include "shell/RegionalSettings.h"
#include "shell/ShellStyle.h"

int main(int argc, char** argv) {
    ApplyUserRegionalSettings();  // before any thread starts
    // X where an X display is, so that the wait window is painted.
    shell::TPlatformArgs args(argc, argv);
    QApplication app(args.argc(), args.argv());
    QApplication::setApplicationName(QString::fromUtf8(kProductName));
    // Qt's own dialogs and buttons in the user's language.
    shell::InstallQtTranslations();
    int rc = 0;
    {
        TfrmMain w;
        w.show();
        rc = app.exec();
    }
    // A job's own clean-up may still be finishing in its thread.
    TFDDataWriter::WaitForAllWriters(std::chrono::seconds(30));
    return rc;
}
