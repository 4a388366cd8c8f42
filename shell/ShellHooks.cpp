/*
 * Supplies the default hooks, which show real dialogs, and the rules for where the settings file
 * and saved files go. hooks() holds one Hooks value, built by MakeDefaults on first use. The
 * wrappers and SettingsFilePath read it on every call, so a replacement made before a call takes
 * effect, and ResetHooks brings the dialogs back. The defaults leave portList and settingsPath
 * empty.
 */
#include "shell/ShellHooks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "shell/ShellStyle.h"

namespace shell {

namespace {

// Only CR LF pairs become LF; a lone CR is left as it is.
QString ToDisplay(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void DefaultMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    const QString caption = QCoreApplication::applicationName().isEmpty()
                                ? QString::fromUtf8(kProductName)
                                : QCoreApplication::applicationName();
    QMessageBox box(icon, caption, ToDisplay(text), QMessageBox::Ok, parent);
    // Plain text keeps device or file text that holds '<' from being taken as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<std::string> DefaultPassword(QWidget* parent, const QString& caption, const QString& prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, QString(), &ok);
    // Cancel gives nullopt, while an accepted empty entry gives an empty string, so callers can
    // tell the two apart.
    if (!ok) return std::nullopt;
    return text.toStdString();
}

QString DefaultSaveFileName(QWidget* parent, const QString& folder, const QString& fileName, const QString& filter) {
    QFileDialog dlg(parent, QString(), folder, filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // A file of the suggested name is replaced without a question.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    // A name typed without an extension gets ".txt".
    dlg.setDefaultSuffix(QStringLiteral("txt"));
    dlg.selectFile(QDir(folder).filePath(fileName));
    // A cancelled dialog returns an empty string, which callers read as no file.
    if (dlg.exec() != QDialog::Accepted) return {};
    const QStringList files = dlg.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

bool DefaultOpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

Hooks MakeDefaults() {
    Hooks h;
    h.message = DefaultMessage;
    h.password = DefaultPassword;
    h.saveFileName = DefaultSaveFileName;
    h.openUrl = DefaultOpenUrl;
    return h;
}

}  // namespace

Hooks& hooks() {
    static Hooks h = MakeDefaults();
    return h;
}

void ResetHooks() { hooks() = MakeDefaults(); }

void ShowError(QWidget* parent, const QString& text) { hooks().message(parent, QMessageBox::Critical, text); }
void ShowWarning(QWidget* parent, const QString& text) { hooks().message(parent, QMessageBox::Warning, text); }

bool IsWritableFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-test-XXXXXX")));
    // The probe is a temporary file, removed again when probe goes out of scope, so the test
    // leaves nothing behind.
    return probe.open();
}

QString SaveFolder() { return SaveFolder(QCoreApplication::applicationDirPath()); }

QString SaveFolder(const QString& programFolder) {
    if (IsWritableFolder(programFolder)) return programFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location is used only when it names an existing folder; otherwise the home
    // folder is used.
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

QString SettingsFilePath() {
    if (!hooks().settingsPath.isEmpty()) return hooks().settingsPath;
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString name = program.completeBaseName() + QStringLiteral(".ini");
    const QString beside = program.absoluteDir().filePath(name);
    const QFileInfo existing(beside);
    // An existing settings file decides by its own permission; otherwise a file must be creatable
    // in the program's folder. For example, /opt/x/prog with a read-only /opt/x gives prog.ini
    // under the configuration folder.
    const bool writable = existing.exists() ? existing.isWritable() : IsWritableFolder(program.absolutePath());
    if (writable) return beside;
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // When Qt knows no configuration location, ~/.config under the home folder is used.
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return QDir(config).filePath(name);
}

}  // namespace shell
