/*
 * Turns a device path into uppercase hex of its UTF-8 bytes, each scrambled by its position, and
 * turns such text back. Text that scrambling could not have produced is refused and gives an empty
 * path.
 */
#include "shell/PortSetting.h"

#include <QByteArray>

namespace shell {

namespace {
constexpr int kKeyLength = sizeof(kPortScrambleKey) - 1;
static_assert(kKeyLength == 7);
// A device path is short; anything longer is not ours.
constexpr int kMaxPathBytes = 4096;

// Byte i is XORed with key byte i mod 7 and with the low byte of i*13. Applying Xor twice
// therefore returns the input.
QByteArray Xor(QByteArray bytes) {
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ kPortScrambleKey[i % kKeyLength] ^ static_cast<char>(i * 13));
    }
    return bytes;
}
}  // namespace

QString ScramblePortValue(const QString& path) {
    return QString::fromLatin1(Xor(path.toUtf8()).toHex().toUpper());
}

QString UnscramblePortValue(const QString& stored) {
    const QString s = stored.trimmed();
    // Two hex digits make one byte, so an odd length cannot be decoded.
    if (s.isEmpty() || s.size() % 2 != 0 || s.size() > 2 * kMaxPathBytes) return {};
    for (QChar c : s) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return {};
    }
    return QString::fromUtf8(Xor(QByteArray::fromHex(s.toLatin1())));
}

}  // namespace shell
