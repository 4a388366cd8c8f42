#pragma once
// Qt's own texts (the buttons and labels of its dialogs: the save dialog,
// OK and Cancel, the password prompt) in the user's language, as the
// desktop's own dialogs follow the system language.

namespace shell {

// Installs Qt's translations for the language of the default locale (the
// user's, unless the program set another) in place of any this installed
// before. False when Qt has none for that language; its texts then stay
// English.
bool InstallQtTranslations();

}  // namespace shell
