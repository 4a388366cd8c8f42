// The device-data read: runs in the GUI thread on the window's own link,
// writes the report into the memo and prepares the KLEN toolbars.

#include <QComboBox>
#include <QDateEdit>
#include <QLocale>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolBar>

#include "devicelink/EAbort.h"
#include "devicelink/FDCommUnit.h"
#include "platform/Clock.h"
#include "shell/MainWindow.h"
#include "shell/ShellHooks.h"
#include "shell/ShellStyle.h"
#include "shell/WaitWindow.h"

namespace {

using shell::kCourierNew;
using shell::kRed;

// Text colour of the report's values.
const QColor kNavy(0, 0, 128);

// QString::fromStdString reads the bytes as UTF-8, so every string the link returns is taken as
// UTF-8 text.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A failed query: its label in quotes, a blank line, the link's reason.
[[noreturn]] void QueryFailed(const char* label, const std::string& lastError) {
    // The message is the quoted label, CR LF twice, then the link's LastError. Throwing ends the
    // read at the failed query; AReadFDDataExecute's catch blocks take it, so the port still gets
    // closed and the wait message removed.
    throw EAbort(std::string("Грешка при четене \"") + label + "\"\r\n\r\n" + lastError);
}

// Calendar values from the device as a date-time; invalid when they are
// not a real date and time. Kept free of time zones: these are the
// device's wall-clock values.
QDateTime ToDateTime(const platform::LocalDateTime& v) {
    // QDate and QTime reject impossible values, e.g. month 0, day 31 in April or hour 24. Either
    // one invalid gives a default QDateTime, which the callers test with isValid before comparing
    // or printing.
    const QDate d(v.year, v.month, v.day);
    const QTime t(v.hour, v.minute, v.second);
    if (!d.isValid() || !t.isValid()) return {};
    // UTC is used only as a fixed frame: no daylight-saving gap or shift can move or drop a device
    // time. GetDateTimeFrom/To use the same frame, so comparisons between them need no conversion.
    return QDateTime(d, t, Qt::UTC);
}

// The user's short date and long time; the date alone at midnight.
QString DateTimeText(const QDateTime& dt) {
    // An invalid time prints as an empty value after its label in the report.
    if (!dt.isValid()) return {};
    const QLocale loc;
    QString text = loc.toString(dt.date(), QLocale::ShortFormat);
    // Exactly 00:00:00 prints the date alone; 00:00:01 prints the date and the time.
    if (dt.time() != QTime(0, 0, 0)) {
        // The long format may name a time zone; these times have none.
        QString fmt = loc.timeFormat(QLocale::LongFormat);
        fmt.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + loc.toString(dt.time(), fmt.trimmed());
    }
    return text;
}

// DayStart and DayEnd bound one whole day, up to its last millisecond, in the same UTC frame as
// the editors' values.
QDateTime DayStart(const QDate& d) { return QDateTime(d, QTime(0, 0, 0, 0), Qt::UTC); }
QDateTime DayEnd(const QDate& d) { return QDateTime(d, QTime(23, 59, 59, 999), Qt::UTC); }

}  // namespace

// ---- period editors ----

QDateTime TfrmMain::GetDateTimeFrom() const { return QDateTime(eDateFrom->date(), eTimeFrom->time(), Qt::UTC); }
// Both editor pairs are read as UTC, matching ToDateTime, so CheckKlenParams compares them with
// FKlenFrom/FKlenTo directly.
QDateTime TfrmMain::GetDateTimeTo() const { return QDateTime(eDateTo->date(), eTimeTo->time(), Qt::UTC); }

void TfrmMain::SetDateTimeFrom(const QDateTime& value) {
    eDateFrom->setDate(value.date());
    eTimeFrom->setTime(value.time());
}

void TfrmMain::SetDateTimeTo(const QDateTime& value) {
    eDateTo->setDate(value.date());
    eTimeTo->setTime(value.time());
}

std::int32_t TfrmMain::GetNumberFrom() const { return spDocFrom->value(); }
std::int32_t TfrmMain::GetNumberTo() const { return spDocTo->value(); }

void TfrmMain::SetNumberFrom(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    // The range is set before the value because QSpinBox clamps setValue to the current range.
    // With an old maximum of 0, a value of 500 would otherwise come out as 0. If maxValue is below
    // minValue, Qt lowers the minimum to keep the range valid.
    spDocFrom->setMinimum(minValue);
    spDocFrom->setMaximum(maxValue);
    spDocFrom->setValue(value);
}

void TfrmMain::SetNumberTo(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    spDocTo->setMinimum(minValue);
    spDocTo->setMaximum(maxValue);
    spDocTo->setValue(value);
}

void TfrmMain::cbPeriodTypChange() {
    // Index 0 shows the date bar. Index 1 uses the document range and index 2 the Z-report range.
    // The number bar shows only when that range is not empty: with min 1 and max 0 it stays
    // hidden.
    switch (cbPeriodTyp->currentIndex()) {
    case 0:
        tbarKlenDate->show();
        tbarKlenNumb->hide();
        break;
    case 1:
        tbarKlenDate->hide();
        tbarKlenNumb->setVisible(FDocMax >= FDocMin);
        SetNumberFrom(FDocMin, FDocMin, FDocMax);
        SetNumberTo(FDocMax, FDocMin, FDocMax);
        break;
    case 2:
        tbarKlenDate->hide();
        tbarKlenNumb->setVisible(FZMax >= FZMin);
        SetNumberFrom(FZMin, FZMin, FZMax);
        SetNumberTo(FZMax, FZMin, FZMax);
        break;
    default:
        break;
    }
    // This runs after the bars change, since the KLEN actions follow which bars are visible.
    UpdateKlenActions();
}

// ---- the read ----

void TfrmMain::AReadFDDataExecute() {
    // A call while the action is disabled, e.g. from a test or a shortcut during a job, does
    // nothing.
    if (!AReadFDData->isEnabled()) return;
    tbarKlenPrms->hide();
    tbarKlenDate->hide();
    tbarKlenNumb->hide();
    StatusMemo->clear();
    {
        std::lock_guard lock(FLinesLock);
        FLines.clear();
    }
    FLastShown = -1;
    SetStatusText(QString());
    // The actions follow at once: a read that fails keeps the bars hidden,
    // so neither the KLEN actions in the menu nor "Запис във файл" for the
    // lines just dropped may stay on offer.
    UpdateKlenActions();
    ASaveToFileUpdate();

    // Unlike a KLEN job, this read blocks the GUI thread on the window's own link, query by query.
    TFDComm& X = *FDComm;
    std::uint8_t lineLen = 0;
    QString failure;
    bool failed = false;
    // Every failure below is thrown into the catch blocks, so the close and clean-up after them
    // run on both outcomes.
    try {
        QString errText;
        if (!FD_ConnectToDevice(&X, GetComPort(), QStringLiteral("Търсене на фискално устойство"), errText))
            throw EAbort(errText.toStdString());

        AddLine(QStringLiteral("Данни за фискалното устройство"), fsBold | fsUnderline,
                StatusMemo->palette().color(QPalette::Text), 12);
        AddLine(QString());
        // The wait window's progress rises in steps of ten as the queries succeed.
        SetWaitProgress(10);

        if (!X.ReadDeviceType()) QueryFailed("ФУ - Тип", X.LastError);
        // DT is passed to each device-type-specific query that follows.
        const std::uint8_t DT = X.DeviceType;
        // Classes 1, 2, 3 and 5 print a description. Any other class prints nothing and the read
        // goes on.
        switch (X.GetDeviceClass()) {
        case 1: AddLine(QStringLiteral("Kасов апарат с фискална памет (ЕКАФП)"), fsNone, kNavy); break;
        case 2: AddLine(QStringLiteral("Фискален принтер (ФПр)"), fsNone, kNavy); break;
        case 3: AddLine(QStringLiteral("Система за продажба на течни горива (ЕСФП)"), fsNone, kNavy); break;
        case 5: AddLine(QStringLiteral("ФУ вградено в автомат за самообслужване (ФУВАС)"), fsNone, kNavy); break;
        default: break;
        }
        SetWaitProgress(20);

        std::string serial, fmNumber, modemSerial, modemVersion, modemModel, imsi, iccid;
        if (!X.ReadFDSerial(serial)) QueryFailed("ФУ - Сериен No", X.LastError);
        // The document and Z counts are read only when the fiscal part is
        // ready. A read that stops before them shows and offers those of the
        // previous read of the same device; another device's must never
        // stand for this one, so they go back to what the window starts
        // with (all 0), as before the first read.
        if (Q(serial) != FFDSerial) {
            FDocMin = 0;
            FDocMax = 0;
            FZMin = 0;
            FZMax = 0;
        }
        FFDSerial = Q(serial);
        AddText(QStringLiteral("ФУ: "));
        AddText(FFDSerial, fsBold, kNavy);
        if (!X.ReadFMNumber(fmNumber)) QueryFailed("ФУ - МФП No", X.LastError);
        AddText(QStringLiteral("    МФП: "));
        AddLine(Q(fmNumber), fsBold, kNavy);
        SetWaitProgress(30);

        if (!X.ReadModemSerial(modemSerial)) QueryFailed("Модем - Сериен No", X.LastError);
        AddText(QStringLiteral("Модем: "));
        AddText(Q(modemSerial), fsNone, kNavy);
        if (!X.ReadModemVersion(modemVersion)) QueryFailed("Модем - Версия", X.LastError);
        FModemVersion = modemVersion;
        AddText(QStringLiteral("  [ver: "));
        AddText(Q(FModemVersion), fsNone, kNavy);
        SetWaitProgress(40);
        if (!X.ReadModemModel(modemModel)) QueryFailed("Модем - Ревизия", X.LastError);
        AddText(QStringLiteral(" rev: "));
        AddText(Q(modemModel), fsNone, kNavy);
        AddLine(QStringLiteral("] "));

        if (!X.ReadSimIMSI(imsi)) QueryFailed("SIM - IMSI", X.LastError);
        AddText(QStringLiteral("SIM imsi: "));
        AddText(Q(imsi), fsNone, kNavy);
        SetWaitProgress(50);
        if (!X.ReadSimICCID(iccid)) QueryFailed("SIM - ICC", X.LastError);
        AddText(QStringLiteral("  icc: "));
        AddLine(Q(iccid), fsNone, kNavy);
        SetWaitProgress(60);

        // Only fdrOk leads to the model and counters. fdrPassword and fdrBusy go on to the KLEN
        // part, and so does fdrDeviceError once the clock is set and the device is ready again.
        // fdrNoAnswer and fdrInternal end the read.
        const TFDResult status = X.WaitFDReady(DT, 4);
        bool modelAndCounters = false;
        switch (status) {
        case fdrOk:
            modelAndCounters = true;
            break;
        case fdrPassword:
            break;
        case fdrBusy:
            AddLine(QStringLiteral("Грешка във фискалния модул!"), fsBold, kRed, 12);
            AddLine(QStringLiteral("Комуникацията е блокирана! ФУ заето!"), fsNone, kRed);
            break;
        case fdrDeviceError: {
            AddLine(QStringLiteral("Грешка във фискалния модул!"), fsBold, kRed, 12);
            AddLine(QStringLiteral("Фискалната памет връща грешка!"), fsNone, kRed);
            AddLine(QString());
            // A memory error after a RAM reset: the device needs its clock.
            if (!X.SetDateTime(DT, platform::LocalNow()))
                throw EAbort("Неуспешно сверяване часовника на ФУ!\r\n" + X.LastError + "\r\n" +
                             "Опит за сверяване след грешка за нулиран RAM!");
            if (X.WaitFDReady(DT, 10) != fdrOk)
                throw EAbort("Неуспешно сверяване часовника на ФУ!\r\n" + X.LastError + "\r\n" +
                             "ФУ не отговаря коректно след сверяване!");
            break;
        }
        case fdrNoAnswer:
            AddLine(QStringLiteral("Фискалния блок не отговаря!"), fsBold, kRed, 12);
            throw EAbort("Фискалното устройството не отговаря!\r\n" + X.LastError + "\r\n" + "\r\n" +
                         "Има връзка с модема но не и с фискалното устройство!" + "\r\n" +
                         "Моля проверете дали фискалното устройство не е изключено!");
        case fdrInternal:
            AddLine(QStringLiteral("Грешка във фискалния модул!"), fsBold, kRed, 12);
            throw EAbort("ФУ не отговаря! Системна грешка!\r\n" + X.LastError);
        default:
            break;
        }

        if (modelAndCounters) {
            std::string model;
            // lineLen is filled only here. If this branch is skipped, it stays 0 and the separator
            // line below is empty.
            if (!X.ReadDeviceInfo(DT, model, lineLen))
                throw EAbort("Грешка при четене \"ФУ - Модел\"\r\n" + X.LastError + "\r\n");
            AddText(QStringLiteral("Модел: "));
            AddText(Q(model).trimmed(), fsBold, kNavy);
            std::string modemModel2;
            if (!X.ReadModemModel(modemModel2)) QueryFailed("Модем - Модел", X.LastError);
            AddText(QStringLiteral("[") + Q(modemModel2) + QStringLiteral("]"), fsBold, kNavy);
            SetWaitProgress(70);
            // The first two serial characters are shown in brackets unless they are "QH".
            const QString prefix = FFDSerial.left(2);
            if (prefix != QStringLiteral("QH")) AddText(QStringLiteral("[") + prefix + QStringLiteral("]"), fsBold, kNavy);
            TFD_FiscalState state;
            if (!X.ReadFiscalState(DT, state)) QueryFailed("Фиск. параметри", X.LastError);
            AddLine(state.Fiscalized ? QStringLiteral("   /ФИСКАЛИЗИРАН/") : QStringLiteral("   /нефискализиран/"),
                    fsBold, kNavy);
            // The ranges start at 1. A count of 0 makes max 0 below min 1, which cbPeriodTypChange
            // treats as empty and hides the number bar.
            FZMin = 1;
            FZMax = state.ZReportCount;
            FDocMin = 1;
            std::int32_t docs = 0;
            if (!X.ReadDocumentCount(DT, docs)) QueryFailed("Бр. бележки", X.LastError);
            FDocMax = docs;
        }

        // The type decides the bars below: the parameters bar with its period choice for the new
        // type, the plain date bar otherwise.
        const bool newType = IsNewTypeFirmware(FModemVersion);
        if (newType) AddLine(QStringLiteral("Утройство е от нов тип (H18-2018)"), fsBold, kRed);
        AddLine(QString());
        SetWaitProgress(80);

        // All bars are hidden again so that only the KLEN info below decides which ones show.
        tbarKlenPrms->hide();
        tbarKlenDate->hide();
        tbarKlenNumb->hide();
        ACancelRead->setEnabled(false);

        platform::LocalDateTime first, last;
        // The dates are converted even when the call fails. Invalid ones are skipped by every
        // isValid test that follows.
        const bool klenInfo = X.GetKlenInfo(FKlenCount, first, last);
        FKlenFrom = ToDateTime(first);
        FKlenTo = ToDateTime(last);
        if (!klenInfo) {
            AddLine(QStringLiteral("Устройството не поддържа КЛЕН!"), fsBold, kRed, 12);
            AddLine(QString());
        } else {
            // A count of 0 or less leaves every bar hidden, so no KLEN read or print is offered.
            if (FKlenCount <= 0) {
                AddLine(QStringLiteral("Устройството няма активен КЛЕН!"), fsBold, kRed, 12);
            } else {
                AddLine(QStringLiteral("Устройството има активен КЛЕН!"), fsBold, kNavy, 12);
                AddLine(QString());
                AddText(QStringLiteral("Начална дата КЛЕН: \t"));
                AddLine(DateTimeText(FKlenFrom), fsBold, kNavy, 9);
                AddText(QStringLiteral("Крайна дата КЛЕН: \t"));
                AddLine(DateTimeText(FKlenTo), fsBold, kNavy, 9);
                AddText(QStringLiteral("Брой документи: \t\t"));
                // When the fiscal part was not ready, these are the previous counts of the same
                // device, or 0.
                AddLine(QString::number(FDocMax), fsBold, kNavy, 9);
                AddText(QStringLiteral("Брой Z отчети: \t\t"));
                AddLine(QString::number(FZMax), fsBold, kNavy, 9);

                // Resetting the period type to 0 makes cbPeriodTypChange show the date bar.
                if (newType) {
                    tbarKlenPrms->show();
                    cbPeriodTyp->setCurrentIndex(0);
                    cbDocTyp->setCurrentIndex(0);
                    cbPeriodTypChange();
                    cbDocTypChange();
                } else {
                    tbarKlenDate->show();
                }

                // The default period is today, moved into the journal's span. If the journal ends
                // before today, the period becomes its last day from 00:00:00 to 23:59:59.999. If
                // it starts after today, the period becomes its first day.
                const QDate today = QDate::currentDate();
                SetDateTimeFrom(DayStart(today));
                SetDateTimeTo(DayEnd(today));
                if (FKlenTo.isValid() && GetDateTimeFrom() > FKlenTo) {
                    SetDateTimeFrom(DayStart(FKlenTo.date()));
                    SetDateTimeTo(DayEnd(FKlenTo.date()));
                }
                if (FKlenFrom.isValid() && GetDateTimeTo() < FKlenFrom) {
                    SetDateTimeFrom(DayStart(FKlenFrom.date()));
                    SetDateTimeTo(DayEnd(FKlenFrom.date()));
                }
                // The number editors get the full document range whichever bar is visible.
                SetNumberFrom(FDocMin, FDocMin, FDocMax);
                SetNumberTo(FDocMax, FDocMin, FDocMax);
            }
        }

        UpdateKlenActions();
        SetWaitProgress(100);
        AddLine(QString());
        // The separator is lineLen dashes in Courier New. The memo length after it is the header
        // that ClearBelowHeader keeps for the KLEN actions.
        AddLine(QString(lineLen, QLatin1Char('-')), QString::fromLatin1(kCourierNew));
        FHeaderLength = MemoTextLength();
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failed = true;
        failure = QStringLiteral("Unknown error");
    }
    // The port is closed on success and on failure alike. KLEN jobs open the port again through
    // their own writer.
    X.ClosePort();
    CloseWaitMessage();
    // The error is shown only after the wait window is gone, with the exception's text under a
    // fixed heading.
    if (failed) shell::ShowError(this, QStringLiteral("Неуспешно четене на данни от ФУ!\r\n\r\n") + failure);
    // The memo is scrolled back to the top, so the report starts at its heading even after a long
    // report.
    ScrollMemoToTop();
}
