#pragma once
// The KLEN request that the device receives after "SKLEN " or "KLEN ", the
// suggested file name of a read, and the status-bar texts of a KLEN
// operation. Everything the device or the file system sees is built by hand,
// never through the locale: a German or Bulgarian desktop must send exactly
// the same request as an English one.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace klen {

// Period types of the period-type box.
enum PeriodType { ptDateTime = 0, ptDocNumbers = 1, ptZReports = 2 };

// Document types of the document-type box.
constexpr int kDocTypeCount = 8;
constexpr int kDocTypeStructured = 7;  // refused for printing

QString DocTypeText(int docType);    // the box's item text
QString DocTypeCode(int docType);    // appended to the request
QString DocTypeSuffix(int docType);  // part of the file name
QString PeriodTypeText(int periodType);

// What the KLEN toolbars offer at the moment of the request.
struct Criteria {
    bool dateBarVisible = false;    // tbarKlenDate
    bool numberBarVisible = false;  // tbarKlenNumb
    bool paramsBarVisible = false;  // tbarKlenPrms (a device of the new type)
    int periodType = ptDateTime;
    int docType = 0;
    QDateTime from, to;             // the date-time range
    std::int32_t numberFrom = 0, numberTo = 0;
};

// "B" for a document range, "Z" for a Z-report range, both only while the
// parameter bar is visible; else empty.
QString RangeLetter(const Criteria& c);
// The document type's file-name suffix while the parameter bar is visible.
QString DocTypeSuffixOf(const Criteria& c);

// The request parameter string; nullopt when neither range bar applies.
std::optional<QString> BuildRequest(const Criteria& c);
// "EKL_" + serial + suffix + "_" + range + ".txt"; nullopt as above.
std::optional<QString> BuildFileName(const Criteria& c, const QString& serial);

// yyyy-MM-ddTHH:mm:ss with fixed separators.
QString RequestDateTime(const QDateTime& dt);
// yyMMddHHmm.
QString FileNameDateTime(const QDateTime& dt);
// The device's serial as it may stand in a file name: path separators and
// control characters removed, so the name can never leave the folder the
// user chose or carry invisible bytes.
QString FileNameSafeSerial(const QString& serial);

// "1 234 567": digits grouped by three with blanks.
QString GroupedCount(std::int64_t n);
// The running status: "  Редове: 1 234" and, once a whole second has
// passed, "  (<lines per second>/s)".
QString LinesStatusText(std::int64_t lines, std::int64_t elapsedMs);
// The final status: the count, four blanks, the elapsed time as hours,
// minutes and seconds (two digits each, the locale's time separator, the
// hours wrapping after 24), then the rate as above.
QString DoneStatusText(std::int64_t lines, std::int64_t elapsedMs, const QLocale& locale = QLocale());
// The locale's separator between hours and minutes (":" when none is found).
QString TimeSeparator(const QLocale& locale);

}  // namespace klen
