// The device-data job of the device writer: reading the device's identity
// and programming data into the containers (mode 0) and writing the
// containers back to a device (mode 1). The frame around it (connect,
// login, device type, fiscal status, planned steps, closing the port, the
// journal) is FDDataWriterRS.cpp.
//
// Every step here goes through the synchronise call, so the progress event
// runs in the GUI thread. A cancel makes the next step raise; inside the
// record loops that may hold thousands of records the raise ends only that
// loop (the job goes on with the next branch, whose first step raises
// again), elsewhere it ends the job.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDFile.h"
#include "devicedata/FDDJobSupport.h"
#include "devicedata/FDDText.h"
#include "devicedata/FDDataWriterRS.h"
#include "devicelink/FDCommUnit.h"
#include "devicelink/NRAXml.h"

namespace {

using Step = std::function<void()>;
using fddjob::Dec;
using fddjob::LoopStep;
using fddjob::Low8;

// Whether a record numbered number has a place on a device with count
// places. Numbers above the count are skipped as the device has no such
// place; so are numbers below 1, which a hand-edited file may hold: the
// binary devices take a record number as its low 16 bits, so -65533 would
// overwrite record 3.
bool HasPlace(std::int32_t number, std::uint16_t count) { return number >= 1 && number <= count; }

// One of the link's size queries (a count of places or a name width); a
// failure ends the job, naming what was asked for.
std::uint16_t QuerySize(TFDComm& link, std::uint8_t type, bool (TFDComm::*query)(std::uint8_t, std::uint16_t&),
                        const char* what) {
    std::uint16_t value = 0;
    if (!(link.*query)(type, value))
        throw EAbort(std::string("Грешка при четене \"") + what + "\"\r\n\r\n" + link.LastError);
    return value;
}

// ---- mode 0 ----

void ReadInfo(TFDDataWriterRS& w, TFDD_Info& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене общи данни";

    std::string model;
    std::uint8_t lineLength = 0;
    if (!link.ReadDeviceInfo(type, model, lineLength))
        throw EAbort("Грешка при четене \"ФУ - Модел\"\r\n" + link.LastError + "\r\n");
    step();
    c.FD_LineLength = lineLength;
    c.FD_Model = model;

    struct Query {
        bool (TFDComm::*read)(std::string&);
        const char* what;
        std::string TFDD_Info::*field;
    };
    const Query queries[] = {
        {&TFDComm::ReadModemModel, "Модем - Модел", &TFDD_Info::GPRS_Model},
        {&TFDComm::ReadFDSerial, "ФУ - Сериен No", &TFDD_Info::FD_Serial},
        {&TFDComm::ReadModemSerial, "Модем - Сериен No", &TFDD_Info::GPRS_Serial},
        {&TFDComm::ReadFMNumber, "ФУ - МФП No", &TFDD_Info::FD_MFM},
        {&TFDComm::ReadModemVersion, "Модем - Версия", &TFDD_Info::GPRS_Version},
        {&TFDComm::ReadSimIMSI, "SIM - IMSI", &TFDD_Info::SIM_IMSI},
        {&TFDComm::ReadSimICCID, "SIM - ICC", &TFDD_Info::SIM_ICC},
    };
    for (const Query& q : queries) {
        std::string value;
        if (!(link.*q.read)(value))
            throw EAbort(std::string("Грешка при четене \"") + q.what + "\"\r\n\r\n" + link.LastError);
        step();
        c.*q.field = value;
    }

    if (!w.FileName.empty()) w.FileName = fddfile::FileNameWithSerial(w.FileName, c.FD_Serial);
}

void ReadAdvLines(TFDDataWriterRS& w, TFDD_AdvLines& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене рекламни редове";

    std::string xml;
    if (!link.GetFileValue("n_snd", "ROWS", xml)) xml.clear();  // no document: the lines come from the device
    step();

    TFD_AdvLines rec;
    if (!link.ReadAdvLines(type, rec))
        throw EAbort("Грешка при четене \"Рекламни редове\"\r\n\r\n" + link.LastError);
    step();

    TFD_FiscalState state;
    link.ReadFiscalState(type, state);  // its result changes nothing here
    step();

    c.NameLength = rec.LineLen;
    if (!xml.empty()) {
        TNRA_Lines texts;
        TNRA_Xml::LoadAdvLines(xml, texts);
        for (std::uint8_t i = 1; i <= 10; ++i) c.Add({i, texts[i - 1], 1});
    } else {
        for (std::uint8_t i = 1; i <= 10; ++i) c.Add({i, FDD_Trim(rec.Lines[i - 1]), rec.Flags[i - 1]});
    }
}

void ReadPayTypes(TFDDataWriterRS& w, TFDD_PayTypes& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене видове плащания";

    TFD_Payments pay;
    if (!link.ReadPayments(type, pay))
        throw EAbort("Грешка при четене \"Видове плащания-име\"\r\n\r\n" + link.LastError);
    step();
    c.NameLength = pay.NameLen;

    // The record holds eleven payment types at most.
    const std::size_t count = std::min<std::size_t>(pay.Count, pay.Names.size());
    std::vector<std::uint8_t> map(count, 0);
    if (!map.empty()) link.ReadPayMap(map);  // entries it did not fill stay 0
    step();

    for (std::size_t i = 0; i < count; ++i)
        c.Add({static_cast<std::uint8_t>(i + 1), FDD_Trim(pay.Names[i]), map[i], pay.FromPayFile[i]});
}

// Departments and cashiers: the count, then every place from 1 to it; a
// place whose record has number 0 is empty.
template <class TList, class TRecord>
void ReadNumberedPlaces(TFDDataWriterRS& w, TList& c, const Step& step, const std::string& what,
                        const char* countWhat, const char* recordWhat,
                        bool (TFDComm::*getCount)(std::uint8_t, std::uint16_t&),
                        bool (TFDComm::*read)(std::uint8_t, std::uint16_t, TRecord&)) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене " + what;

    const std::uint16_t count = QuerySize(link, type, getCount, countWhat);
    step();
    c.MaxCount = count;
    c.NameLength = 12;
    c.Version = 0;

    TRecord rec;
    for (std::uint32_t i = 1; i <= count; ++i) {
        if (!(link.*read)(type, static_cast<std::uint16_t>(i), rec))
            throw EAbort(std::string("Грешка при четене \"") + recordWhat + "\"\r\n\r\n" + link.LastError);
        c.Version = rec.Form;
        if (rec.Form > 0) c.NameLength = 20;
        if (rec.Number > 0) c.Add(rec);
        w.StatusText = "Четене " + what + " (" + Dec(i) + " от " + Dec(count) + ")";
        if (!LoopStep(step)) break;
    }
}

void ReadBoolParams(TFDDataWriterRS& w, TFDD_BoolParams& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    w.StatusText = "Четене ДА/НЕ параметри";
    TFDComm::TBoolParams params{};
    if (!link.ReadBoolParams(link.DeviceType, params))
        throw EAbort("Грешка при четене \"ДА/НЕ параметри\"\r\n\r\n" + link.LastError);
    step();
    for (bool p : params) c.Add(p ? 1 : 0);
}

// Which record numbers a text device holds: it lists them in a folder of
// the device file, from a number on. Only the numbers listed are read.
class ListedNumbers {
public:
    ListedNumbers(TFDComm& link, std::string folder, const char* failWhat, std::uint16_t count)
        : link_(link), folder_(std::move(folder)), failWhat_(failWhat), count_(count) {}

    // True when number i is to be read.
    bool Take(std::uint32_t i) {
        if (listed_.empty()) {
            if (!link_.ListFiles(folder_ + Dec(i), listed_, true))
                throw EAbort(std::string("Грешка при четене \"") + failWhat_ + "\"\r\n\r\n" + link_.LastError);
            // Nothing listed: read only the last place, and list no more.
            if (listed_.empty()) listed_.push_back(Dec(count_));
        }
        auto it = std::find(listed_.begin(), listed_.end(), Dec(i));
        if (it == listed_.end()) return false;
        listed_.erase(it);
        return true;
    }

private:
    TFDComm& link_;
    std::string folder_;
    const char* failWhat_;
    std::uint16_t count_;
    std::vector<std::string> listed_;
};

// PLUs and customers: every place from 1 to count (on an ETR only those its
// folder lists), the status every tenth place; a record of a form above 0
// widens the names. A cancel ends only this loop.
template <class TList, class TRecord, class Keep>
void ReadListedEntries(TFDDataWriterRS& w, TList& c, const Step& step, std::uint16_t count, ListedNumbers listed,
                       bool (TFDComm::*read)(std::uint8_t, std::int32_t, TRecord&), const char* recordWhat,
                       const char* status, std::uint8_t wideNameLength, Keep keep) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    TRecord rec;
    for (std::uint32_t i = 1; i <= count; ++i) {
        if (type == fdtETR && !listed.Take(i)) continue;
        if (!(link.*read)(type, static_cast<std::int32_t>(i), rec))
            throw EAbort(std::string("Грешка при четене \"") + recordWhat + "\"\r\n\r\n" + link.LastError);
        c.Version = rec.Form;
        if (rec.Form > 0) c.NameLength = wideNameLength;
        if (keep(rec)) c.Add(rec);
        if (i % 10 == 0) w.StatusText = status + (" (" + Dec(i) + " от " + Dec(count) + ")");
        if (!LoopStep(step)) break;
    }
}

void ReadPlues(TFDDataWriterRS& w, TFDD_Plues& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене aртикули";  // sic: a Latin "a", as in the other PLU read texts

    c.NameLength = Low8(QuerySize(link, type, &TFDComm::GetPluNameLength, "Дължина име артикул"));
    c.Version = 0;
    const std::uint16_t count = QuerySize(link, type, &TFDComm::GetPluCount, "Артикули-брой");
    c.MaxCount = count;
    step();

    ReadListedEntries(w, c, step, count, ListedNumbers(link, "/sd0/db0/", "Списък артикули", count),
                      &TFDComm::ReadPlu, "Артикул", "Четене aртикули", 20,
                      [](const TFD_PLU& rec) { return !FDD_Trim(rec.Name).empty() || rec.Price > 0; });
}

void ReadCustomers(TFDDataWriterRS& w, TFDD_Customers& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Четене клиенти";
    c.Version = 0;

    QuerySize(link, type, &TFDComm::GetCustomerNameLength, "Дължина име клиент");
    c.NameLength = 20;  // the width read is not kept
    const std::uint16_t count = QuerySize(link, type, &TFDComm::GetCustomerCount, "Клиенти-брой");
    c.MaxCount = count;
    step();

    ReadListedEntries(w, c, step, count, ListedNumbers(link, "/sd0/db2/", "Списък клиенти", count),
                      &TFDComm::ReadCustomer, "Клиент", "Четене клиенти", 50,
                      [](const TFD_Customer& rec) { return !FDD_Trim(rec.Name).empty() && !rec.EIK.empty(); });
}

// ---- mode 1 ----

void WriteAdvLines(TFDDataWriterRS& w, const TFDD_AdvLines& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    const std::string fail = "Грешка при запис \"Ракламни редове\"\r\n\r\n";
    w.StatusText = "Запис рекламни редове";

    std::string xml;
    if (!link.GetFileValue("n_snd", "ROWS", xml)) xml.clear();

    TNRA_Lines texts;
    TFD_FiscalState state;
    // Entries address the ten texts by number; a number outside 1 to 10
    // (a hand-edited file) addresses none and is passed over.
    if (!xml.empty() && link.ReadFiscalState(type, state) && state.Fiscalized) {
        // A fiscalised device keeps its fiscal header: only lines 6 to 8
        // change.
        TNRA_Xml::LoadAdvLines(xml, texts);
        for (const auto& e : c.Entries())
            if (e.Number >= 6 && e.Number <= 8) texts[e.Number - 1u] = e.Text;
    } else {
        for (const auto& e : c.Entries())
            if (e.Number >= 1 && e.Number <= 10) texts[e.Number - 1u] = e.Text;
    }
    TNRA_Xml::BuildAdvLinesXml(texts, xml);

    if (!link.PutFileValue("n_2snd", "ROWS", xml)) throw EAbort(fail + link.LastError);
    step();

    switch (link.WaitModemReady(20)) {
    case fdrOk:
        break;
    case fdrPassword:
        throw EAbort(fail + "Неочаквана грешка! Модема изисква парола.");
    case fdrBusy:
        throw EAbort(fail + "Устройството е заето!");
    case fdrDeviceError:
        throw EAbort(fail + "Модема отговаря с грешка: " + link.LastError);
    case fdrNoAnswer:
        throw EAbort(fail + "Връзката с модема изгубена!");
    default:
        throw EAbort(fail + "Системна грешка");
    }
    step();
}

void WritePayTypes(TFDDataWriterRS& w, const TFDD_PayTypes& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    w.StatusText = "Запис видове плащания";

    TFD_Payments pay;
    // The block holds eleven payment types at most; entries are addressed
    // by number, so one numbered outside 1 to the count (a hand-edited
    // file) addresses none and is passed over.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(c.Count()), pay.Names.size());
    std::vector<std::uint8_t> map(count, 0);
    pay.Count = static_cast<std::uint8_t>(count);
    pay.NameLen = c.NameLength;
    for (const auto& e : c.Entries()) {
        if (e.Number < 1 || e.Number > count) continue;
        const std::size_t n = e.Number - 1u;
        map[n] = e.PayMap;
        pay.Names[n] = e.Name;
        pay.Rates[n] = 1.0;
        pay.Flags[n] = 0;
    }

    if (!link.WritePayMap(map))
        throw EAbort("Грешка при запис \"Видове плащания-мап\"\r\n\r\n" + link.LastError);
    step();
    if (!link.WritePayments(link.DeviceType, pay))
        throw EAbort("Грешка при запис \"Видове плащания-име\"\r\n\r\n" + link.LastError);
    step();
}

// Departments and cashiers: every entry whose number the device has a
// place for. A cancel at a step here ends the job.
template <class TList, class TRecord>
void WriteNumberedPlaces(TFDDataWriterRS& w, const TList& c, const Step& step, const std::string& what,
                         const char* countWhat, const char* recordWhat,
                         bool (TFDComm::*getCount)(std::uint8_t, std::uint16_t&),
                         bool (TFDComm::*write)(std::uint8_t, TRecord)) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Запис " + what;

    const std::uint16_t count = QuerySize(link, type, getCount, countWhat);
    step();

    std::int32_t i = 0;
    for (const TRecord& e : c.Entries()) {
        ++i;
        if (HasPlace(e.Number, count) && !(link.*write)(type, e))
            throw EAbort(std::string("Грешка при запис \"") + recordWhat + "\" " + Dec(e.Number) + "\r\n\r\n" +
                         link.LastError);
        w.StatusText = "Запис " + what + " (" + Dec(i) + " от " + Dec(c.Count()) + ")";
        step();
    }
}

void WriteBoolParams(TFDDataWriterRS& w, const TFDD_BoolParams& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    w.StatusText = "Запис ДА/НЕ параметри";
    TFDComm::TBoolParams params{};
    for (std::int32_t k = 0; k < c.Count() && k < static_cast<std::int32_t>(params.size()); ++k)
        params[static_cast<std::size_t>(k)] = c.Get(k) != 0;
    if (!link.WriteBoolParams(link.DeviceType, params))
        throw EAbort("Грешка при запис \"ДА/НЕ параметри\"\r\n\r\n" + link.LastError);
    step();
}

// PLUs and customers: every entry whose number the device has places for,
// the status every tenth entry. A cancel ends only this loop.
template <class TList, class Write>
void WriteEntries(TFDDataWriterRS& w, const TList& c, const Step& step, std::uint16_t count, const char* recordWhat,
                  const char* status, Write write) {
    std::int32_t i = 0;
    for (const auto& e : c.Entries()) {
        ++i;
        if (HasPlace(e.Number, count) && !write(e))
            throw EAbort(std::string("Грешка при запис \"") + recordWhat + "\" " + Dec(e.Number) + "\r\n\r\n" +
                         w.FDComm->LastError);
        if (i % 10 == 0) w.StatusText = status + (" (" + Dec(i) + " от " + Dec(c.Count()) + ")");
        if (!LoopStep(step)) break;
    }
}

void WritePlues(TFDDataWriterRS& w, const TFDD_Plues& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Запис артикули";

    const std::uint16_t nameLength = QuerySize(link, type, &TFDComm::GetPluNameLength, "Дължина име артикул");
    const std::uint16_t count = QuerySize(link, type, &TFDComm::GetPluCount, "Брой артикули");
    step();

    // sic: a Latin "a" in the running status, as in the PLU read texts.
    WriteEntries(w, c, step, count, "Артикул", "Запис aртикули",
                 [&](const TFD_PLU& e) { return link.WritePlu(type, e, Low8(nameLength)); });
}

void WriteCustomers(TFDDataWriterRS& w, const TFDD_Customers& c, const Step& step) {
    TFDComm& link = *w.FDComm;
    const std::uint8_t type = link.DeviceType;
    w.StatusText = "Запис клиенти";

    // The width query stays part of the exchange; only the count is used.
    QuerySize(link, type, &TFDComm::GetCustomerNameLength, "Дължина име клиент");
    const std::uint16_t count = QuerySize(link, type, &TFDComm::GetCustomerCount, "Брой клиенти");
    step();

    WriteEntries(w, c, step, count, "Клиент", "Запис клиенти",
                 [&](const TFD_Customer& e) { return link.WriteCustomer(type, e); });
}

}  // namespace

void TFDDataWriterRS::ReadDataBranches() {
    const Step step = [this] { Synchronize([this] { StepIt(); }); };
    if (auto* c = FindData<TFDD_Info>()) ReadInfo(*this, *c, step);
    if (auto* c = FindData<TFDD_AdvLines>()) ReadAdvLines(*this, *c, step);
    if (auto* c = FindData<TFDD_PayTypes>()) ReadPayTypes(*this, *c, step);
    if (auto* c = FindData<TFDD_SubGroups>())
        ReadNumberedPlaces<TFDD_SubGroups, TFD_Department>(*this, *c, step, "департаменти", "Департаменти-брой",
                                                           "Департамент", &TFDComm::GetDepartmentCount,
                                                           &TFDComm::ReadDepartment);
    if (auto* c = FindData<TFDD_Operators>())
        ReadNumberedPlaces<TFDD_Operators, TFD_Cashier>(*this, *c, step, "касиери", "Касиери-брой", "Касиер",
                                                        &TFDComm::GetCashierCount, &TFDComm::ReadCashier);
    if (auto* c = FindData<TFDD_BoolParams>()) ReadBoolParams(*this, *c, step);
    if (auto* c = FindData<TFDD_Plues>()) ReadPlues(*this, *c, step);
    if (auto* c = FindData<TFDD_Customers>()) ReadCustomers(*this, *c, step);
}

void TFDDataWriterRS::LoadDataToWrite() {
    LoadFromFile(FileName);
    // The plan now counts the entries loaded.
    PlanSteps(0);
}

void TFDDataWriterRS::WriteDataBranches() {
    const Step step = [this] { Synchronize([this] { StepIt(); }); };
    if (auto* c = FindData<TFDD_AdvLines>()) WriteAdvLines(*this, *c, step);
    if (auto* c = FindData<TFDD_PayTypes>()) WritePayTypes(*this, *c, step);
    if (auto* c = FindData<TFDD_SubGroups>())
        WriteNumberedPlaces<TFDD_SubGroups, TFD_Department>(*this, *c, step, "департаменти",
                                                            "Департаменти-брой", "Департамент",
                                                            &TFDComm::GetDepartmentCount, &TFDComm::WriteDepartment);
    if (auto* c = FindData<TFDD_Operators>())
        WriteNumberedPlaces<TFDD_Operators, TFD_Cashier>(*this, *c, step, "касиери", "Касиери-брой", "Касиер",
                                                         &TFDComm::GetCashierCount, &TFDComm::WriteCashier);
    if (auto* c = FindData<TFDD_BoolParams>()) WriteBoolParams(*this, *c, step);
    if (auto* c = FindData<TFDD_Plues>()) WritePlues(*this, *c, step);
    if (auto* c = FindData<TFDD_Customers>()) WriteCustomers(*this, *c, step);
}
