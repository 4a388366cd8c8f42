#pragma once
// The stored value "ComPort": the chosen port's device path, scrambled and
// written as hex text. The scramble only keeps the path from standing in the
// settings file as casual plain text; it protects nothing, so its key is a
// plain named constant.

#include <QString>

namespace shell {

inline constexpr char kPortScrambleKey[] = "FdSrv18";  // 7 characters

QString ScramblePortValue(const QString& path);
// The path back; empty for an empty, malformed or overlong value.
QString UnscramblePortValue(const QString& stored);

}  // namespace shell
