#pragma once
// The few places where the shell leaves the program: modal message boxes,
// the password prompt, the save dialog, opening a web address, and the
// settings file's location. Each goes through a replaceable function so
// that tests can answer them without a modal window blocking an offscreen
// run; the program itself never replaces them.

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace shell {

struct Hooks {
    // A plain-text message box with an OK button. Text may hold CR LF.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& text)> message;
    // A masked password prompt; nullopt when cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const QString& caption, const QString& prompt)>
        password;
    // The save dialog; an empty result when cancelled.
    std::function<QString(QWidget* parent, const QString& folder, const QString& fileName, const QString& filter)>
        saveFileName;
    std::function<bool(const QUrl& url)> openUrl;
    // The machine's serial ports (captions and device paths); empty = the
    // device link's own list.
    std::function<void(std::vector<std::string>* captions, std::vector<std::string>* paths)> portList;
    // The settings file; empty = the program's own rule (see SettingsFilePath).
    QString settingsPath;
};

// The hooks in force; the defaults show the real dialogs.
Hooks& hooks();
// Puts the defaults back.
void ResetHooks();

// Convenience wrappers over the hooks.
void ShowError(QWidget* parent, const QString& text);
void ShowWarning(QWidget* parent, const QString& text);

// True when a file can be created in the folder: tried, since the
// permission bits do not tell for every user (root) or file system.
bool IsWritableFolder(const QString& folder);

// The settings file: the program's file name + ".ini" beside the program;
// when that folder is not writable, the same name under the user's
// configuration folder.
QString SettingsFilePath();

// The folder the save dialog opens in: the program's folder (given; by
// default the running program's), or where that is not writable (an
// installed program) the user's documents folder, or the home folder when
// there is none.
QString SaveFolder();
QString SaveFolder(const QString& programFolder);

}  // namespace shell
