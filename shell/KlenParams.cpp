/*
 * Builds the KLEN request parameters, the suggested file name of a read, and the status-bar texts
 * from a Criteria snapshot and the device's serial. Two lookup tables, indexed by the boxes' item
 * numbers, give the texts, codes and suffixes. BuildRequest and BuildFileName both pick the range
 * form by the same rule: the date bar first, then the number bar together with the parameter bar.
 * Every number goes through Pad or QString::number, so no output depends on the locale except the
 * time separator in DoneStatusText.
 */
#include "shell/KlenParams.h"

namespace klen {

namespace {

struct DocType {
    const char* text;
    const char* code;
    const char* suffix;
};

// Indexed by the document-type box's item number, so the row order must match the order in which
// the box's items are added. Row 0 has an empty code, so a request for it ends with the blank
// after the range.
const DocType kDocTypes[kDocTypeCount] = {
    {"Всички документи", "", "_All"},
    {"Фискални бонове", "01", "_Fisc"},
    {"Z-отчети", "Z0", "_Zrep"},
    {"Служебни за въведени суми", "021", "_SumIn"},
    {"Служебни за изведени суми", "022", "_SumOut"},
    {"Служебни - Х отчет", "08", "_XRep"},
    {"Служебни - справочни", "02", "_Rep"},
    {"Продажби - структуриран вид", "01 4", "_CSV"},
};

const char* const kPeriodTypes[3] = {
    "от Дата/Час до Дата/Час",
    "от No док. до No док.",
    "от No Z отчет. до No Z отчет",
};

// QString::number never uses the locale; padding is done by hand.
QString Pad(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// An out-of-range type yields empty strings, so it adds nothing to a request or a file name.
bool ValidDocType(int t) { return t >= 0 && t < kDocTypeCount; }

}  // namespace

QString DocTypeText(int t) { return ValidDocType(t) ? QString::fromUtf8(kDocTypes[t].text) : QString(); }
QString DocTypeCode(int t) { return ValidDocType(t) ? QString::fromUtf8(kDocTypes[t].code) : QString(); }
QString DocTypeSuffix(int t) { return ValidDocType(t) ? QString::fromUtf8(kDocTypes[t].suffix) : QString(); }
QString PeriodTypeText(int t) { return t >= 0 && t < 3 ? QString::fromUtf8(kPeriodTypes[t]) : QString(); }

// The date-time period type also gets no letter, so its number range in a file name carries no
// prefix.
QString RangeLetter(const Criteria& c) {
    if (!c.paramsBarVisible) return {};
    if (c.periodType == ptDocNumbers) return QStringLiteral("B");
    if (c.periodType == ptZReports) return QStringLiteral("Z");
    return {};
}

QString DocTypeSuffixOf(const Criteria& c) {
    return c.paramsBarVisible ? DocTypeSuffix(c.docType) : QString();
}

QString RequestDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return Pad(d.year(), 4) + QLatin1Char('-') + Pad(d.month(), 2) + QLatin1Char('-') + Pad(d.day(), 2) +
           QLatin1Char('T') + Pad(t.hour(), 2) + QLatin1Char(':') + Pad(t.minute(), 2) + QLatin1Char(':') +
           Pad(t.second(), 2);
}

QString FileNameDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return Pad(d.year() % 100, 2) + Pad(d.month(), 2) + Pad(d.day(), 2) + Pad(t.hour(), 2) + Pad(t.minute(), 2);
}

// The date bar wins when both range bars are visible, and a number range is used only while the
// parameter bar is visible. Example: numbers 5 and 9, ptZReports, document type 2 gives "5 9 " +
// "B" + "Z0" = "5 9 BZ0". A document range adds no letter to the request.
std::optional<QString> BuildRequest(const Criteria& c) {
    QString r;
    if (c.dateBarVisible) {
        r = RequestDateTime(c.from) + QLatin1Char(' ') + RequestDateTime(c.to) + QLatin1Char(' ');
    } else if (c.numberBarVisible && c.paramsBarVisible) {
        r = QString::number(c.numberFrom) + QLatin1Char(' ') + QString::number(c.numberTo) + QLatin1Char(' ');
        if (c.periodType == ptZReports) r += QLatin1Char('B');
    } else {
        return std::nullopt;
    }
    if (c.paramsBarVisible) r += DocTypeCode(c.docType);
    return r;
}

QString FileNameSafeSerial(const QString& serial) {
    QString out;
    out.reserve(serial.size());
    for (QChar ch : serial) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\')) continue;
        if (ch.category() == QChar::Other_Control) continue;
        out += ch;
    }
    return out;
}

// Example: serial "AB/12", document type 1, ptDocNumbers, numbers 5 to 9 gives
// "EKL_AB12_Fisc_B5-B9.txt". With the date bar, the range is two yyMMddHHmm stamps joined by '-'.
std::optional<QString> BuildFileName(const Criteria& c, const QString& serial) {
    QString range;
    if (c.dateBarVisible) {
        range = FileNameDateTime(c.from) + QLatin1Char('-') + FileNameDateTime(c.to);
    } else if (c.numberBarVisible && c.paramsBarVisible) {
        const QString letter = RangeLetter(c);
        range = letter + QString::number(c.numberFrom) + QLatin1Char('-') + letter + QString::number(c.numberTo);
    } else {
        return std::nullopt;
    }
    return QStringLiteral("EKL_") + FileNameSafeSerial(serial) + DocTypeSuffixOf(c) + QLatin1Char('_') + range +
           QStringLiteral(".txt");
}

// A blank goes before each digit, except the first, whose count of remaining digits is divisible
// by three. Example: 1234567 has 7 digits, so blanks go before i=1 (6 left) and i=4 (3 left),
// giving "1 234 567".
QString GroupedCount(std::int64_t n) {
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    QString out;
    const int len = digits.size();
    for (int i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0) out += QLatin1Char(' ');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}

namespace {
// Uses whole seconds only, so there is no rate under 1000 ms. Example: 2500 lines in 2999 ms gives
// 2 seconds and "  (1250/s)".
QString RatePart(std::int64_t lines, std::int64_t elapsedMs) {
    const std::int64_t seconds = elapsedMs / 1000;
    if (seconds <= 0) return {};
    return QStringLiteral("  (") + QString::number(lines / seconds) + QStringLiteral("/s)");
}
}  // namespace

QString LinesStatusText(std::int64_t lines, std::int64_t elapsedMs) {
    return QStringLiteral("  Редове: ") + GroupedCount(lines) + RatePart(lines, elapsedMs);
}

// Example: "HH:mm" skips to the first H, then past the H's, then collects ":" up to the 'm'. Quote
// marks around literal text are dropped. A format with no hour field leaves sep empty, so ":" is
// used.
QString TimeSeparator(const QLocale& locale) {
    // The separator is whatever stands between the hour and the minute
    // fields of the locale's short time format.
    const QString fmt = locale.timeFormat(QLocale::ShortFormat);
    int i = 0;
    while (i < fmt.size() && fmt[i] != QLatin1Char('h') && fmt[i] != QLatin1Char('H')) ++i;
    while (i < fmt.size() && (fmt[i] == QLatin1Char('h') || fmt[i] == QLatin1Char('H'))) ++i;
    QString sep;
    while (i < fmt.size() && fmt[i] != QLatin1Char('m')) sep += fmt[i++];
    sep.remove(QLatin1Char('\''));
    return sep.isEmpty() ? QStringLiteral(":") : sep;
}

// Negative elapsed time counts as zero. Example: 3725000 ms is 3725 s, shown as 01, 02 and 05 with
// the separator between; 90000 s shows 01 hours, because the hours wrap after 24.
QString DoneStatusText(std::int64_t lines, std::int64_t elapsedMs, const QLocale& locale) {
    const std::int64_t totalSeconds = elapsedMs < 0 ? 0 : elapsedMs / 1000;
    const int hours = static_cast<int>((totalSeconds / 3600) % 24);
    const int minutes = static_cast<int>((totalSeconds / 60) % 60);
    const int seconds = static_cast<int>(totalSeconds % 60);
    const QString sep = TimeSeparator(locale);
    return QStringLiteral("  Редове: ") + GroupedCount(lines) + QStringLiteral("    ") + Pad(hours, 2) + sep +
           Pad(minutes, 2) + sep + Pad(seconds, 2) + RatePart(lines, elapsedMs);
}

}  // namespace klen
