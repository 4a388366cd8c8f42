// The user's regional settings applied at start-up: a price or rate in a
// writer message shows the user's decimal separator, while the record text
// that goes to the device keeps its point; a locale that is not installed
// leaves the classic one and does not stop the program.

#include <QtTest>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "shell/RegionalSettings.h"

namespace {

// A refused payment rate: the message shows the number as the user reads it.
std::string RefusedRateMessage() {
    TFD_Payment pay;
    pay.Number = 2;
    pay.Name = "КАРТА";
    pay.Rate = -1.5;
    try {
        TFDComm::FormatPayment(pay);
    } catch (const EAbort& e) {
        return e.what();
    }
    return "accepted";
}

std::string PluText(double price) {
    TFD_PLU plu;
    plu.Number = 17;
    plu.Name = "ХЛЯБ";
    plu.Price = price;
    plu.TaxGroup = 2;
    plu.Department = 3;
    plu.Group = 1;
    plu.PayType = 1;
    return TFDComm::FormatPlu(plu);
}

bool Installed(const char* name) {
    try {
        std::locale loc(name);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

class RegionalSettingsTest : public QObject {
    Q_OBJECT

private:
    std::locale savedCpp_;
    std::string savedC_;
    QByteArray savedLcAll_;

private slots:
    void init() {
        savedCpp_ = std::locale();
        savedC_ = std::setlocale(LC_ALL, nullptr);
        savedLcAll_ = qgetenv("LC_ALL");
    }
    void cleanup() {
        std::locale::global(savedCpp_);
        std::setlocale(LC_ALL, savedC_.c_str());
        if (savedLcAll_.isNull())
            qunsetenv("LC_ALL");
        else
            qputenv("LC_ALL", savedLcAll_);
    }

    void messagesFollowTheUsersSettings_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("point");
        QTest::newRow("bg_BG") << "bg_BG.UTF-8" << ",";
        QTest::newRow("de_DE") << "de_DE.UTF-8" << ",";
        QTest::newRow("C") << "C" << ".";
    }
    void messagesFollowTheUsersSettings() {
        QFETCH(QString, name);
        QFETCH(QString, point);
        const QByteArray locale = name.toUtf8();
        if (!Installed(locale.constData())) {
            // The test command generates both; a skip under CI would hide a fault.
            if (std::getenv("CI") != nullptr && *std::getenv("CI") != '\0')
                QFAIL(qPrintable("locale not installed: " + name));
            QSKIP(qPrintable("locale not installed: " + name));
        }
        std::locale::global(std::locale::classic());
        qputenv("LC_ALL", locale);
        QVERIFY(ApplyUserRegionalSettings());
        QCOMPARE(QString::fromStdString(RefusedRateMessage()), "Invalid PAY rate: -1" + point + "5");
        QCOMPARE(QString::fromUtf8(std::localeconv()->decimal_point), point);  // the C library follows
        // What the device receives keeps its point.
        const std::string plu = PluText(1234.5);
        QVERIFY2(plu.find("\r\nprc,1234.5,2\r\n") != std::string::npos, plu.c_str());
    }

    void aLocaleNotInstalledLeavesTheClassicOne() {
        std::locale::global(std::locale::classic());
        qputenv("LC_ALL", "xx_NOWHERE.UTF-8");
        QVERIFY(!ApplyUserRegionalSettings());
        QCOMPARE(QString::fromStdString(std::locale().name()), QStringLiteral("C"));
        QCOMPARE(QString::fromStdString(RefusedRateMessage()), QStringLiteral("Invalid PAY rate: -1.5"));
    }
};

QTEST_GUILESS_MAIN(RegionalSettingsTest)
#include "test_regional_settings.moc"
