// The KLEN request string, the suggested file name and the status texts:
// what the device and the file system see must not depend on the desktop's
// regional settings, so every table runs under three locales.

#include <QRegularExpression>
#include <QtTest>

#include "shell/KlenParams.h"
#include "shell/MainWindow.h"
#include "shell/PortSetting.h"

using klen::Criteria;
Q_DECLARE_METATYPE(klen::Criteria)

namespace {

// Builds a UTC timestamp, so each field the request and file name print is exactly the number
// given here; the milliseconds argument lets a case check that sub-second parts are dropped.
QDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Old device: the date bar alone.
Criteria OldDates(const QDateTime& from, const QDateTime& to) {
    // Only the date bar is visible, so the request carries the two timestamps and nothing for
    // document type: the expected strings end in a bare trailing space.
    Criteria c;
    c.dateBarVisible = true;
    c.from = from;
    c.to = to;
    return c;
}

// Starts from the old-device dates and also shows the parameter bar, so the document type code is
// appended after the two timestamps.
Criteria NewDates(const QDateTime& from, const QDateTime& to, int docType) {
    Criteria c = OldDates(from, to);
    c.paramsBarVisible = true;
    c.docType = docType;
    return c;
}

// The date bar stays hidden here; the number bar carries the range and the period type decides
// whether the file name tags the numbers with Z or B.
Criteria NewNumbers(int periodType, int from, int to, int docType) {
    Criteria c;
    c.paramsBarVisible = true;
    c.numberBarVisible = true;
    c.periodType = periodType;
    c.docType = docType;
    c.numberFrom = from;
    c.numberTo = to;
    return c;
}

}  // namespace

class KlenParamsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function, so a default locale set by one test or row never leaks into
    // the next.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void requestAndFileName_data();
    void requestAndFileName();
    void nothingWithoutRangeBar();
    void serialIsMadeSafeForFileName_data();
    void serialIsMadeSafeForFileName();
    void statusTexts_data();
    void statusTexts();
    void timeSeparatorFollowsLocale();
    void newTypeFirmware_data();
    void newTypeFirmware();
    void portValueRoundTrip_data();
    void portValueRoundTrip();
    void portValueMalformed_data();
    void portValueMalformed();
};

// Each case pairs criteria with the exact device request and the suggested file name for serial
// DT448967. The rows show the request dropping milliseconds (23:59:59.999 gives 23:59:59) and the
// file name keeping only yyMMddHHmm, so 2024-01-31 18:30 becomes 2401311830.
void KlenParamsTest::requestAndFileName_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Criteria>("criteria");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("fileName");

    struct Case {
        const char* name;
        Criteria c;
        const char* request;
        const char* file;
    };
    const Case cases[] = {
        {"old device, date range", OldDates(At(2024, 1, 1, 8, 0, 0), At(2024, 1, 31, 18, 30, 0)),
         "2024-01-01T08:00:00 2024-01-31T18:30:00 ", "EKL_DT448967_2401010800-2401311830.txt"},
        {"old device, default period of a day",
         OldDates(At(2024, 3, 15, 0, 0, 0), At(2024, 3, 15, 23, 59, 59, 999)),
         "2024-03-15T00:00:00 2024-03-15T23:59:59 ", "EKL_DT448967_2403150000-2403152359.txt"},
        {"new device, Z range, fiscal receipts", NewNumbers(klen::ptZReports, 5, 12, 1), "5 12 B01",
         "EKL_DT448967_Fisc_Z5-Z12.txt"},
        {"new device, Z range, all documents", NewNumbers(klen::ptZReports, 5, 12, 0), "5 12 B",
         "EKL_DT448967_All_Z5-Z12.txt"},
        {"new device, document range, all", NewNumbers(klen::ptDocNumbers, 1, 100, 0), "1 100 ",
         "EKL_DT448967_All_B1-B100.txt"},
        {"new device, document range, Z reports", NewNumbers(klen::ptDocNumbers, 7, 7, 2), "7 7 Z0",
         "EKL_DT448967_Zrep_B7-B7.txt"},
        {"new device, large numbers", NewNumbers(klen::ptDocNumbers, 1234567, 2345678, 6),
         "1234567 2345678 02", "EKL_DT448967_Rep_B1234567-B2345678.txt"},
        {"new device, dates, sums in", NewDates(At(2023, 12, 31, 23, 5, 9), At(2024, 1, 2, 0, 0, 0), 3),
         "2023-12-31T23:05:09 2024-01-02T00:00:00 021", "EKL_DT448967_SumIn_2312312305-2401020000.txt"},
        {"new device, dates, sums out", NewDates(At(2024, 2, 29, 1, 2, 3), At(2024, 3, 1, 4, 5, 6), 4),
         "2024-02-29T01:02:03 2024-03-01T04:05:06 022", "EKL_DT448967_SumOut_2402290102-2403010405.txt"},
        {"new device, dates, X reports", NewDates(At(2024, 5, 6, 7, 8, 9), At(2024, 5, 6, 10, 11, 12), 5),
         "2024-05-06T07:08:09 2024-05-06T10:11:12 08", "EKL_DT448967_XRep_2405060708-2405061011.txt"},
        {"new device, dates, structured", NewDates(At(2024, 1, 1, 0, 0, 0), At(2024, 1, 1, 23, 59, 59), 7),
         "2024-01-01T00:00:00 2024-01-01T23:59:59 01 4", "EKL_DT448967_CSV_2401010000-2401012359.txt"},
    };
    // The same expectations are repeated under C, German and Bulgarian, which differ in digit
    // grouping and date order; the locale goes into the row name so a failure shows which one
    // broke.
    for (const char* loc : {"C", "de_DE", "bg_BG"}) {
        for (const Case& k : cases) {
            QTest::newRow(qPrintable(QString::fromUtf8(k.name) + QStringLiteral(" [") + QString::fromLatin1(loc) +
                                     QStringLiteral("]")))
                << QString::fromLatin1(loc) << k.c << QString::fromUtf8(k.request) << QString::fromUtf8(k.file);
        }
    }
}

void KlenParamsTest::requestAndFileName() {
    QFETCH(QString, locale);
    QFETCH(Criteria, criteria);
    QFETCH(QString, request);
    QFETCH(QString, fileName);
    // The locale is set before building, so any output taken from QLocale's defaults instead of
    // fixed formats would differ between rows.
    QLocale::setDefault(QLocale(locale));
    const auto r = klen::BuildRequest(criteria);
    const auto f = klen::BuildFileName(criteria, QStringLiteral("DT448967"));
    // Both builders return an optional; every row here is a valid combination, so a missing value
    // is itself a failure.
    QVERIFY(r.has_value());
    QVERIFY(f.has_value());
    QCOMPARE(*r, request);
    QCOMPARE(*f, fileName);
}

// Both cases come back empty: a number bar without the parameter bar, and a parameter bar with
// neither a date bar nor a number bar to give the range.
void KlenParamsTest::nothingWithoutRangeBar() {
    // A number range needs the parameter bar: an old device has none.
    Criteria numbersOnly;
    numbersOnly.numberBarVisible = true;
    numbersOnly.numberFrom = 1;
    numbersOnly.numberTo = 2;
    QVERIFY(!klen::BuildRequest(numbersOnly));
    QVERIFY(!klen::BuildFileName(numbersOnly, QStringLiteral("X")));
    Criteria paramsOnly;
    paramsOnly.paramsBarVisible = true;
    QVERIFY(!klen::BuildRequest(paramsOnly));
}

// The rows show which characters are stripped from the serial: forward and back slashes, tabs,
// newlines, other control codes and U+0098. Dots and Cyrillic letters stay, so "../../etc/x"
// becomes "....etcx".
void KlenParamsTest::serialIsMadeSafeForFileName_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("DT448967") << QStringLiteral("EKL_DT448967_All_B1-B2.txt");
    QTest::newRow("path up") << QStringLiteral("../../etc/x") << QStringLiteral("EKL_....etcx_All_B1-B2.txt");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("EKL_ab_All_B1-B2.txt");
    QTest::newRow("controls") << QStringLiteral("A\tB\nC\x01") + QChar(0x98) << QStringLiteral("EKL_ABC_All_B1-B2.txt");
    QTest::newRow("cyrillic kept") << QStringLiteral("ДТ12") << QStringLiteral("EKL_ДТ12_All_B1-B2.txt");
}

void KlenParamsTest::serialIsMadeSafeForFileName() {
    QFETCH(QString, serial);
    QFETCH(QString, expected);
    const auto f = klen::BuildFileName(NewNumbers(klen::ptDocNumbers, 1, 2, 0), serial);
    QVERIFY(f.has_value());
    QCOMPARE(*f, expected);
    // Checked outright, besides the exact name, so the name cannot place the file in another
    // directory.
    QVERIFY(!f->contains(QLatin1Char('/')));
}

// The rows show digits grouped by a space whatever the locale, elapsed time split into hours,
// minutes and seconds, and the rate taken from whole seconds and truncated: 1234567 lines over
// 61500 ms is 1234567 / 61 = 20238/s. Under a full second no rate is shown. The hours-wrap row
// puts 25:02:03 on the display as 01:02:03.
void KlenParamsTest::statusTexts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("done");
    for (const char* loc : {"C", "de_DE", "bg_BG"}) {
        const QString l = QString::fromLatin1(loc);
        QTest::newRow(qPrintable(l + QStringLiteral(" under a second")))
            << l << qint64(1234) << qint64(999) << QStringLiteral("  Редове: 1 234")
            << QStringLiteral("  Редове: 1 234    00:00:00");
        QTest::newRow(qPrintable(l + QStringLiteral(" zero lines")))
            << l << qint64(0) << qint64(0) << QStringLiteral("  Редове: 0") << QStringLiteral("  Редове: 0    00:00:00");
        QTest::newRow(qPrintable(l + QStringLiteral(" rate")))
            << l << qint64(1234567) << qint64(61500) << QStringLiteral("  Редове: 1 234 567  (20238/s)")
            << QStringLiteral("  Редове: 1 234 567    00:01:01  (20238/s)");
        QTest::newRow(qPrintable(l + QStringLiteral(" hours wrap")))
            << l << qint64(100) << qint64((25 * 3600 + 2 * 60 + 3) * 1000LL) << QStringLiteral("  Редове: 100  (0/s)")
            << QStringLiteral("  Редове: 100    01:02:03  (0/s)");
        QTest::newRow(qPrintable(l + QStringLiteral(" group boundary")))
            << l << qint64(100000) << qint64(2000) << QStringLiteral("  Редове: 100 000  (50000/s)")
            << QStringLiteral("  Редове: 100 000    00:00:02  (50000/s)");
    }
}

void KlenParamsTest::statusTexts() {
    QFETCH(QString, locale);
    QFETCH(qint64, lines);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, running);
    QFETCH(QString, done);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(klen::LinesStatusText(lines, elapsedMs), running);
    QCOMPARE(klen::DoneStatusText(lines, elapsedMs), done);
}

// Passing the locale explicitly checks the status text; then the same locale is made the default
// to show the device request still uses ":" and ISO order.
void KlenParamsTest::timeSeparatorFollowsLocale() {
    // Finnish writes times as 8.05; the elapsed time follows the user's
    // separator, while the request keeps ":".
    const QLocale fi(QLocale::Finnish, QLocale::Finland);
    QCOMPARE(klen::TimeSeparator(fi), QStringLiteral("."));
    // 3723000 ms is 3723 s, shown as 01.02.03, and 5000 / 3723 truncates to 1/s.
    QCOMPARE(klen::DoneStatusText(5000, 3723000, fi), QStringLiteral("  Редове: 5 000    01.02.03  (1/s)"));
    QLocale::setDefault(fi);
    QCOMPARE(*klen::BuildRequest(OldDates(At(2024, 1, 1, 8, 5, 0), At(2024, 1, 1, 9, 0, 0))),
             QStringLiteral("2024-01-01T08:05:00 2024-01-01T09:00:00 "));
}

// In these rows every version whose second field is 1810 or more counts as new, and the first
// field makes no difference: 1.1811.0.2 is new while 3.1809.9.9 is not.
void KlenParamsTest::newTypeFirmware_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newType");
    QTest::newRow("3.1810.0.0") << QStringLiteral("3.1810.0.0") << true;
    QTest::newRow("3.1811.0.0") << QStringLiteral("3.1811.0.0") << true;
    QTest::newRow("3.2001.4.7") << QStringLiteral("3.2001.4.7") << true;
    QTest::newRow("3.1809.9.9") << QStringLiteral("3.1809.9.9") << false;
    QTest::newRow("1.1811.0.2") << QStringLiteral("1.1811.0.2") << true;
    QTest::newRow("1.1709.3") << QStringLiteral("1.1709.3") << false;
}

void KlenParamsTest::newTypeFirmware() {
    QFETCH(QString, version);
    QFETCH(bool, newType);
    // The function takes a std::string, so the version is converted from QString first.
    QCOMPARE(IsNewTypeFirmware(version.toStdString()), newType);
}

// The round trip covers an empty path, a plain device path and a long path with Cyrillic and
// spaces, so non-ASCII text must survive scrambling.
void KlenParamsTest::portValueRoundTrip_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("usb") << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("long link") << QStringLiteral("/home/user/.config/fdservice/ports/касата на втория етаж");
}

void KlenParamsTest::portValueRoundTrip() {
    QFETCH(QString, path);
    const QString stored = shell::ScramblePortValue(path);
    QCOMPARE(shell::UnscramblePortValue(stored), path);
    // An empty path is excluded from the format checks, since the hex pattern needs at least one
    // digit.
    if (!path.isEmpty()) {
        // Not plain text, and hex only.
        QVERIFY(!stored.contains(QStringLiteral("dev")));
        // Stored values are upper-case hex only, so the "not hex" row with letters outside 0-9A-F
        // must be refused when read back.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(stored).hasMatch());
    }
}

// Every row must unscramble to an empty string. The overlong row is valid even-length hex, so a
// length limit must reject it rather than the character checks.
void KlenParamsTest::portValueMalformed_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("odd length") << QStringLiteral("ABC");
    QTest::newRow("not hex") << QStringLiteral("ZZ");
    QTest::newRow("old number") << QStringLiteral("3");
    QTest::newRow("overlong") << QString(10000, QLatin1Char('A'));
}

void KlenParamsTest::portValueMalformed() {
    QFETCH(QString, stored);
    QCOMPARE(shell::UnscramblePortValue(stored), QString());
}

// No GUI application object is created for these tests.
QTEST_GUILESS_MAIN(KlenParamsTest)
#include "test_klen_params.moc"
