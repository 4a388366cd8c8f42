#pragma once
// The user's regional settings for the whole program.

// Makes the locale the environment names (LC_ALL, LC_NUMERIC, LANG ...) the
// C++ global locale, which also sets the C library's. Messages that show a
// price or a rate follow it; device text, files and requests are written
// without the locale and stay as they are. Called once at start-up, before
// any thread starts. A locale that is not installed leaves the classic one
// and returns false: it must not stop the program.
bool ApplyUserRegionalSettings();
