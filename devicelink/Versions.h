#pragma once
// Dotted version texts: the modem firmware answers "VER" with up to four
// numeric parts; the new-type test and the payment-type map compare them
// part by part as numbers. The program's own version is shown in the About
// box.

#include <cstdint>
#include <string>

// Takes the next part of S: the digits up to the first "." (any other
// character is skipped), and removes that part and its "." from S. When S
// holds no ".", S is left as it is, so a further call yields the same digits
// again (a short version keeps repeating its last part).
void ExtractVersionPart(std::string& s, std::string& part);

// The digits of the first part ("ab2.5c" gives "2"); the argument is not
// changed.
std::string GetMajorVersion(const std::string& version);

// Compares up to four parts as numbers (a part that is empty or does not fit
// a signed 32-bit integer counts as 0). Returns the first non-zero
// difference part(B) - part(A): above 0 when B is newer, below 0 when B is
// older, 0 when equal; -1 when the comparison itself fails.
std::int32_t CompareVersions(const std::string& a, const std::string& b);

// The "FileVersion" of a program file. This platform has no version
// resources: the running program's own version (set in CMake and compiled
// in) is returned when fileName names the running program's file (any path
// or link to it); any other file, a missing one or one that cannot be
// examined gives "".
std::string GetFileVersionString(const std::string& fileName);
