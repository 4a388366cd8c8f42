// The device-data file: load and save of the writer's containers.

#include "devicedata/FDDFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <limits>
#include <memory>

#include "devicedata/FDDContainers.h"
#include "devicedata/FDDJobSupport.h"
#include "devicedata/FDDText.h"
#include "devicedata/FDData.h"
#include "platform/Cp1251.h"
#include "platform/FileBytes.h"
#include "platform/IniFile.h"
#include "platform/NumberText.h"

namespace fddfile {

// The EConvertError quotes the text, so a field that is no number reaches the user with its value;
// RethrowPrefixed keeps this kind.
std::int32_t StrToInt(const std::string& s) {
    std::int32_t value = 0;
    if (!platform::ParseSigned32(s, value)) throw EConvertError("'" + s + "' is not a valid integer value");
    return value;
}

// Empty, missing or unparsable text gives def. The header keys rely on this to fall back to
// defaults.
std::int32_t StrToIntDef(const std::string& s, std::int32_t def) {
    std::int32_t value = 0;
    return platform::ParseSigned32(s, value) ? value : def;
}

// Errors go to ec rather than throwing, so an unreachable path gives false, as does a directory.
bool FileExists(const std::string& fileName) {
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(fileName), ec);
    return std::filesystem::is_regular_file(status);
}

// Example: 0.125 gives 12.5 hundredths, which rounds to 12. NaN gives 0. Infinite or huge values
// are clamped to ±9.2e18 so that the cast stays defined.
std::int64_t PriceToHundredths(double price) {
    const double h = std::nearbyint(price * 100.0);  // the default rounding: ties to even
    if (std::isnan(h)) return 0;
    constexpr double kMax = 9.2e18;  // inside the 64-bit range
    if (h >= kMax) return static_cast<std::int64_t>(kMax);
    if (h <= -kMax) return -static_cast<std::int64_t>(kMax);
    return static_cast<std::int64_t>(h);
}

// Slashes, backslashes and control characters in serial become '_', so the serial adds no
// directory level. Example: "data/fd.ini" with serial "AB/1" gives "data/fd_AB_1.ini".
std::string FileNameWithSerial(const std::string& fileName, const std::string& serial) {
    std::string safe = serial;
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    const std::size_t slash = fileName.rfind('/');
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a directory, not an extension: "a.b/file" with serial
    // S gives "a.b/file_S".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return fileName.substr(0, dot) + "_" + safe + fileName.substr(dot);
    return fileName + "_" + safe;
}

}  // namespace fddfile

using namespace fddfile;

namespace {

using fddjob::Dec;
using fddjob::Low8;

// The writer's container of class T; a new empty one, handed to the
// writer, when it holds none.
template <class T>
T& Obtain(TFDDataWriter& w) {
    // ref is taken before the move, because fresh is empty once AddData has taken it.
    if (T* found = w.FindData<T>()) return *found;
    auto fresh = std::make_unique<T>();
    T& ref = *fresh;
    w.AddData(std::move(fresh));
    return ref;
}

// The fields of one entry value, taken from the left at each "|".
class Fields {
public:
    explicit Fields(std::string value) : rest_(std::move(value)) {}
    // Each call consumes one field. Once rest_ is empty, later calls give empty text. Missing
    // trailing fields therefore load as empty names, but Int throws EConvertError on them.
    std::string Text() {
        std::string t;
        TFDDataWriter::ExtractToken(rest_, '|', t);
        return t;
    }
    std::int32_t Int() { return StrToInt(Text()); }
    std::uint8_t Byte() { return Low8(Int()); }
    void Skip() { Text(); }

private:
    std::string rest_;
};

// An entry value: fields joined by "|", trimmed as every value is. A "|"
// inside a field (the device's names and extras may hold any text but a
// comma) would move every later field when the file is loaded again: it is
// written as a blank.
class Joiner {
public:
    // std::uint8_t fields are integral and take the template overload, so they are written as
    // decimal numbers, not as characters.
    Joiner& operator<<(const std::string& field) { return Add(TFDDataWriter::ReplaceDelimiter(field)); }
    template <class T>
        requires std::is_integral_v<T>
    Joiner& operator<<(T n) {
        return Add(Dec(static_cast<std::int64_t>(n)));
    }
    // The trim applies to the whole value, so only leading blanks of the first field and trailing
    // blanks of the last field are lost.
    std::string Value() const { return FDD_Trim(s_); }

private:
    Joiner& Add(const std::string& field) {
        if (!first_) s_ += '|';
        first_ = false;
        s_ += field;
        return *this;
    }

    std::string s_;
    bool first_ = true;
};

// Where a load failed: the section's caption, its blanks, the section's
// name and the entry's index as shown to the user.
std::string EntryLabel(const char* caption, const char* blanks, const char* section, std::int64_t shown) {
    // Example: index 3 gives the caption, the blanks, then "[section][3]".
    return std::string(caption) + blanks + "[" + section + "][" + Dec(shown) + "]";
}

// Rethrows the exception being handled with prefix before its message.
// Two kinds stay what they were, the ones whose message is meant for the
// user: EConvertError (a field that is no number) and EAbort. Any other
// failure is the program's rather than the file's (out of memory, an index
// out of range), and some of those kinds cannot take a new message at all:
// it becomes a std::runtime_error with the prefixed text.
[[noreturn]] void RethrowPrefixed(const std::string& prefix) {
    // Only valid inside a catch handler: a bare throw with no exception being handled calls
    // std::terminate.
    try {
        throw;
    } catch (const EConvertError& e) {
        throw EConvertError(prefix + e.what());
    } catch (const EAbort& e) {
        throw EAbort(prefix + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(prefix + e.what());
    } catch (...) {
        throw std::runtime_error(prefix + "Unknown failure");
    }
}

// err is an errno value, turned into its system text by std::strerror.
[[noreturn]] void FileFailure(const char* what, const std::string& path, int err) {
    throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

// The whole file as bytes.
std::string ReadFileBytes(const std::string& path) {
    std::string bytes;
    // Open failures and read failures get different wording, so the user can tell a missing or
    // locked file from a broken read.
    if (const platform::FileResult r = platform::ReadFileBytes(path, bytes); !r) {
        FileFailure(r.failed == platform::FileResult::Open ? "Cannot open file" : "Cannot read file", path, r.err);
    }
    return bytes;
}

// Writes bytes as path's new content; a failure at any point leaves the old
// file as it was.
void WriteFileReplacing(const std::string& path, const std::string& bytes) {
    if (const platform::FileResult r = platform::WriteFileReplacing(path, bytes); !r) {
        FileFailure(r.failed == platform::FileResult::Create ? "Cannot create file" : "Cannot write file", path,
                    r.err);
    }
}

// ---- loading ----

// The header keys of a list section, with their defaults.
template <class TList>
void LoadHeader(const platform::IniFile& ini, const char* section, TList& list, std::uint8_t nameLengthDefault,
                std::int32_t maxCountDefault) {
    // A missing, unparsable or zero NameLength takes the default; for example, a payment-type
    // section without the key gets 40.
    std::uint8_t nameLength = Low8(StrToIntDef(ini.ReadString(section, "NameLength", ""), 0));
    if (nameLength == 0) nameLength = nameLengthDefault;
    list.NameLength = nameLength;
    list.Version = Low8(StrToIntDef(ini.ReadString(section, "Version", ""), 0));
    // MaxCount 0 also means "not given", so a file cannot store 0 for a list whose default is
    // above 0.
    std::int32_t maxCount = StrToIntDef(ini.ReadString(section, "MaxCount", ""), 0);
    if (maxCount == 0) maxCount = maxCountDefault;
    list.MaxCount = maxCount;
}

// Visits the entries "0", "1", ... up to lastKey; a key whose value is
// empty (or missing) ends the section. label is set before each value is
// looked at.
template <class Fn>
void ForEachEntry(const platform::IniFile& ini, const char* section, std::int64_t lastKey, std::string& label,
                  const std::function<std::string(std::int64_t)>& makeLabel, Fn&& fn) {
    // lastKey is inclusive: with kSmallListLastKey 100, keys 0 to 100 are visited. Entries after a
    // gap are never read: keys 0, 1 and 3 load only 0 and 1.
    for (std::int64_t i = 0; i <= lastKey; ++i) {
        // The label is set before the read, so a throw from fn is reported against this entry.
        label = makeLabel(i);
        std::string value = ini.ReadString(section, Dec(i), "");
        if (value.empty()) break;
        fn(std::move(value));
    }
}

constexpr std::int64_t kSmallListLastKey = 100;
constexpr std::int64_t kBinaryPluLastKey = 5000;

}  // namespace

// Example: s "a|b" gives token "a" and leaves "b". Without a delimiter, the whole of s becomes the
// token and s is left empty.
void TFDDataWriter::ExtractToken(std::string& s, char delim, std::string& token) {
    const std::size_t p = s.find(delim);
    if (p == std::string::npos) {
        token = std::move(s);
        s.clear();
    } else {
        token = s.substr(0, p);
        s.erase(0, p + 1);
    }
}

std::string TFDDataWriter::ReplaceDelimiter(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '|') c = ' ';
    return r;
}

// Keeps at most the first ten comma-separated items; empty items inside are kept, so "a,,b" stays
// "a,,b". A trailing comma is dropped, because the loop stops once s is empty.
std::string TFDDataWriter::LimitCommaList(std::string s) {
    std::string result;
    std::string item;
    for (int n = 0; n < 10 && !s.empty(); ++n) {
        ExtractToken(s, ',', item);
        result += ',';
        result += item;
    }
    if (!result.empty()) result.erase(0, 1);
    return result;
}

// Every std::exception failure, the missing-file EAbort included, is wrapped in a new EAbort with
// the loading prefix in front of the original message.
void TFDDataWriter::LoadFromFile(const std::string& fileName) {
    try {
        if (!FileExists(fileName)) throw EAbort("Файла не съществува!\r\n" + fileName);
        // The text goes to the loader as it is: splitting it into lines only
        // to join them again would hold several copies of a large file.
        LoadFromText(platform::Cp1251ToUtf8(ReadFileBytes(fileName)));
    } catch (const std::exception& e) {
        throw EAbort(std::string("Неуспешно зареждане на данни от файл:\r\n") + e.what());
    }
}

// A null list is rejected before any container is touched.
void TFDDataWriter::LoadFromStrings(const std::vector<std::string>* list) {
    if (!list) throw EAbort("Container for operation is no assigned!");
    // Each item is one line: joined and split again, an item holding a line
    // break would become several lines and a NUL would end the rest.
    LoadFromIni([list](platform::IniFile& ini) { ini.LoadFromLines(*list); });
}

void TFDDataWriter::LoadFromText(const std::string& text) {
    LoadFromIni([&text](platform::IniFile& ini) { ini.LoadFromString(text); });
}

// A section that is absent leaves its container as it was. A present section obtains its
// container, overwrites the header values, and appends its entries after any already held, so
// loading twice doubles the lists.
void TFDDataWriter::LoadFromIni(const std::function<void(platform::IniFile&)>& fill) {
    // The label is declared outside the try so the handler can name it. It stays empty for
    // failures before the first list entry, and otherwise holds the last entry's label.
    std::string label;
    try {
        platform::IniFile ini;
        fill(ini);

        if (ini.SectionExists(kDeviceInfo)) {
            auto& info = Obtain<TFDD_Info>(*this);
            auto rd = [&](const char* key) { return ini.ReadString(kDeviceInfo, key, ""); };
            info.FD_Model = rd("FD_Model");
            info.GPRS_Model = rd("GPRS_Model");
            info.FD_Serial = rd("FD_Serial");
            info.GPRS_Serial = rd("GPRS_Serial");
            info.FD_MFM = rd("FD_MFM");
            info.GPRS_Version = rd("GPRS_Version");
            info.SIM_IMSI = rd("SIM_IMSI");
            info.SIM_ICC = rd("SIM_ICC");
            // An unparsable or missing line length loads as 0.
            info.FD_LineLength = Low8(StrToIntDef(rd("FD_LineLength"), 0));
        }

        if (ini.SectionExists(kPaymentTypes)) {
            auto& list = Obtain<TFDD_PayTypes>(*this);
            LoadHeader(ini, kPaymentTypes, list, 40, 0);
            // rec is reused for every entry; each call assigns all four fields, so nothing carries
            // over from the previous entry.
            TFD_PayTypeEntry rec;
            ForEachEntry(
                ini, kPaymentTypes, kSmallListLastKey, label,
                [](std::int64_t i) { return EntryLabel("Видове плащания", "  ", kPaymentTypes, i); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    // The field order (number, map, name) mirrors what SaveToStrings joins.
                    rec.Number = f.Byte();
                    rec.PayMap = f.Byte();
                    rec.Name = FDD_LeftChars(f.Text(), list.NameLength);
                    // FromPayFile is not stored in the file, so loaded entries always get 0.
                    rec.FromPayFile = 0;
                    list.Add(rec);
                });
        }

        if (ini.SectionExists(kCashiers)) {
            auto& list = Obtain<TFDD_Operators>(*this);
            LoadHeader(ini, kCashiers, list, 40, 0);
            TFD_Cashier rec;
            ForEachEntry(
                ini, kCashiers, kSmallListLastKey, label,
                [](std::int64_t i) { return EntryLabel("Касиери", "  ", kCashiers, i); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    rec.Number = f.Int();
                    rec.Password = f.Text();
                    rec.Name = f.Text();
                    // Version 0 files carry no flag field, so their cashiers get no flags.
                    rec.Flags = list.Version > 0 ? TFDD_Operators::FlagsFromText(f.Text()) : 0;
                    list.Add(rec);
                });
        }

        if (ini.SectionExists(kDepartments)) {
            auto& list = Obtain<TFDD_SubGroups>(*this);
            // The default MaxCount of 10 makes ForEachEntry visit keys 0 to 10.
            LoadHeader(ini, kDepartments, list, 40, 10);
            TFD_Department rec;
            ForEachEntry(
                ini, kDepartments, list.MaxCount, label,
                // Departments are counted from 1 where the user sees them.
                [](std::int64_t i) { return EntryLabel("Департаменти", "  ", kDepartments, i + 1); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    rec.Form = list.Version;
                    rec.Number = f.Int();
                    rec.Name = FDD_LeftChars(f.Text(), list.NameLength);
                    // The file holds hundredths as a 32-bit integer: "1250" gives 12.5.
                    rec.Price = f.Int() / 100.0;
                    rec.Group = f.Int();
                    rec.TaxGroup = f.Int();
                    rec.PayType = f.Int();
                    // These two fields are written as "0" by SaveToStrings and are dropped here.
                    f.Skip();
                    f.Skip();
                    rec.Flags = TFDD_Item::FlagsFromText(f.Text());
                    if (list.Version > 0) {
                        rec.Extra1 = f.Text();
                        rec.Extra2 = f.Text();
                    }
                    list.Add(rec);
                });
        }

        if (ini.SectionExists(kYesNoParameters)) {
            auto& list = Obtain<TFDD_BoolParams>(*this);
            ForEachEntry(
                ini, kYesNoParameters, kSmallListLastKey, label,
                [](std::int64_t i) { return EntryLabel("ДА/НЕ параметри", " ", kYesNoParameters, i); },
                [&](std::string v) { list.Add(v == "YES" ? 1 : 0); });
        }

        if (ini.SectionExists(kHeaderFooterLines)) {
            auto& list = Obtain<TFDD_AdvLines>(*this);
            LoadHeader(ini, kHeaderFooterLines, list, 40, 0);
            TFD_AdvLineEntry rec;
            ForEachEntry(
                ini, kHeaderFooterLines, kSmallListLastKey, label,
                [](std::int64_t i) { return EntryLabel("Рекл.редове", " ", kHeaderFooterLines, i); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    rec.Number = f.Byte();
                    rec.Flags = TFDD_AdvLines::FlagsFromText(f.Text());
                    rec.Text = FDD_LeftChars(f.Text(), list.NameLength);
                    list.Add(rec);
                });
        }

        if (ini.SectionExists(kPlues)) {
            auto& list = Obtain<TFDD_Plues>(*this);
            // The default name length is 40 and the default MaxCount is 2600, which ForEachEntry
            // uses as the last key.
            LoadHeader(ini, kPlues, list, 40, 2600);
            std::int64_t lastKey = list.MaxCount;
            // Binary devices hold no more than this many places.
            if (list.Version == 0 && lastKey > kBinaryPluLastKey) lastKey = kBinaryPluLastKey;
            TFD_PLU rec;
            ForEachEntry(
                ini, kPlues, lastKey, label,
                [](std::int64_t i) { return EntryLabel("Артикули", " ", kPlues, i); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    rec.Form = list.Version;
                    rec.Number = f.Int();
                    rec.Name = FDD_LeftChars(f.Text(), list.NameLength);
                    rec.Price = f.Int() / 100.0;
                    rec.Group = f.Int();
                    rec.Department = f.Int();
                    rec.TaxGroup = f.Int();
                    rec.PayType = f.Int();
                    rec.Flags = TFDD_Item::FlagsFromText(f.Text());
                    // The three "0" placeholders that SaveToStrings writes after the flags are
                    // dropped here.
                    f.Skip();
                    f.Skip();
                    f.Skip();
                    if (list.Version > 0) {
                        rec.DepExtra = f.Text();
                        // At most ten barcodes are kept; SaveToStrings writes Barcodes as held, so
                        // the limit applies on load.
                        rec.Barcodes = LimitCommaList(f.Text());
                        rec.Extra1 = f.Text();
                        rec.Extra2 = f.Text();
                    }
                    list.Add(rec);
                });
        }

        if (ini.SectionExists(kCustomers)) {
            auto& list = Obtain<TFDD_Customers>(*this);
            // Customers default to 50-character names and to keys 0 to 40000.
            LoadHeader(ini, kCustomers, list, 50, 40000);
            TFD_Customer rec;
            ForEachEntry(
                ini, kCustomers, list.MaxCount, label,
                [](std::int64_t i) { return EntryLabel("Клиенти", " ", kCustomers, i); },
                [&](std::string v) {
                    Fields f(std::move(v));
                    rec.Form = list.Version;
                    rec.Number = f.Int();
                    rec.Name = FDD_LeftChars(f.Text(), list.NameLength);
                    // The EIK and Extra fields are cut to 15 characters whatever NameLength holds.
                    rec.EIK = FDD_LeftChars(f.Text(), 15);
                    rec.Extra = FDD_LeftChars(f.Text(), 15);
                    rec.Address1 = FDD_LeftChars(f.Text(), list.NameLength);
                    rec.Address2 = FDD_LeftChars(f.Text(), list.NameLength);
                    rec.MOL = FDD_LeftChars(f.Text(), list.NameLength);
                    list.Add(rec);
                });
        }
    } catch (...) {
        // Every failure gets the read-error prefix and the label of the entry being read, kept as
        // EConvertError or EAbort where it was one.
        RethrowPrefixed("Грешка при четене от файл!\r\n" + label + "\r\n");
    }
}

void TFDDataWriter::SaveToFile(const std::string& fileName) {
    try {
        std::vector<std::string> lines;
        SaveToStrings(&lines);
        std::string text;
        // Every line, the last included, ends with CRLF.
        for (const std::string& line : lines) {
            text += line;
            text += "\r\n";
        }
        // The whole text is built before the file is touched.
        WriteFileReplacing(fileName, platform::Utf8ToCp1251(text));
    } catch (const std::exception& e) {
        // Failures are wrapped in an EAbort with the saving prefix, as LoadFromFile does for
        // loading.
        throw EAbort(std::string("Неуспешен запис на данни във файл:\r\n") + e.what());
    }
}

void TFDDataWriter::SaveToStrings(std::vector<std::string>* list) const {
    if (!list) throw EAbort("Container for operation is no assigned!");
    platform::IniFile ini;
    // Values are trimmed here; the INI layer writes any CR, LF or NUL left
    // inside a value as a blank, so no value can break the file's lines.
    auto put = [&](const char* section, const std::string& key, const std::string& value) {
        ini.WriteString(section, key, FDD_Trim(value));
    };
    // The name length is passed separately because TFDD_List holds no NameLength.
    auto header = [&](const char* section, std::uint8_t nameLength, const TFDD_List& l) {
        put(section, "NameLength", Dec(nameLength));
        put(section, "Version", Dec(l.Version));
        put(section, "MaxCount", Dec(l.MaxCount));
    };

    // A section is written only for a container the writer holds.
    if (const auto* info = FindData<TFDD_Info>()) {
        put(kDeviceInfo, "FD_Model", info->FD_Model);
        put(kDeviceInfo, "GPRS_Model", info->GPRS_Model);
        put(kDeviceInfo, "FD_Serial", info->FD_Serial);
        put(kDeviceInfo, "GPRS_Serial", info->GPRS_Serial);
        put(kDeviceInfo, "FD_MFM", info->FD_MFM);
        put(kDeviceInfo, "GPRS_Version", info->GPRS_Version);
        put(kDeviceInfo, "SIM_IMSI", info->SIM_IMSI);
        put(kDeviceInfo, "SIM_ICC", info->SIM_ICC);
        put(kDeviceInfo, "FD_LineLength", Dec(info->FD_LineLength));
    }

    if (const auto* l = FindData<TFDD_PayTypes>()) {
        header(kPaymentTypes, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            // Keys are the list indexes 0, 1, ..., the keys ForEachEntry reads back, so a saved
            // list loads in the same order. FromPayFile is not written.
            put(kPaymentTypes, Dec(i), (Joiner() << e.Number << e.PayMap << e.Name).Value());
        }
    }

    if (const auto* l = FindData<TFDD_AdvLines>()) {
        header(kHeaderFooterLines, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            put(kHeaderFooterLines, Dec(i),
                (Joiner() << e.Number << TFDD_AdvLines::FlagsToText(e.Flags) << e.Text).Value());
        }
    }

    if (const auto* l = FindData<TFDD_Operators>()) {
        header(kCashiers, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            Joiner j;
            j << e.Number << e.Password << e.Name;
            // The flag text is written only for text-form lists, matching the load, which reads it
            // only when Version is above 0.
            if (l->Version > 0) j << TFDD_Operators::FlagsToText(e.Flags);
            put(kCashiers, Dec(i), j.Value());
        }
    }

    if (const auto* l = FindData<TFDD_SubGroups>()) {
        header(kDepartments, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            Joiner j;
            // The price is written as rounded hundredths, followed by two "0" placeholders that
            // the load skips.
            j << e.Number << e.Name << PriceToHundredths(e.Price) << e.Group << e.TaxGroup
              << e.PayType << "0" << "0" << TFDD_Item::FlagsToText(e.Flags);
            if (l->Version > 0) j << e.Extra1 << e.Extra2;
            put(kDepartments, Dec(i), j.Value());
        }
    }

    // The yes/no parameters have no header keys.
    if (const auto* l = FindData<TFDD_BoolParams>()) {
        for (std::int32_t i = 0; i < l->Count(); ++i)
            put(kYesNoParameters, Dec(i), l->Get(i) != 0 ? "YES" : "NO");
    }

    if (const auto* l = FindData<TFDD_Plues>()) {
        header(kPlues, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            Joiner j;
            j << e.Number << e.Name << PriceToHundredths(e.Price) << e.Group << e.Department
              << e.TaxGroup << e.PayType << TFDD_Item::FlagsToText(e.Flags) << "0" << "0" << "0";
            // The text-form extras follow the three placeholders, in the order the load reads
            // them.
            if (l->Version > 0) j << e.DepExtra << e.Barcodes << e.Extra1 << e.Extra2;
            put(kPlues, Dec(i), j.Value());
        }
    }

    if (const auto* l = FindData<TFDD_Customers>()) {
        header(kCustomers, l->NameLength, *l);
        for (std::int32_t i = 0; i < l->Count(); ++i) {
            const auto& e = l->At(i);
            put(kCustomers, Dec(i),
                (Joiner() << e.Number << e.Name << e.EIK << e.Extra << e.Address1 << e.Address2 << e.MOL).Value());
        }
    }

    // The caller's list is cleared only here, so a failure while building the INI leaves it as it
    // was.
    list->clear();
    const std::string text = ini.SaveToString();
    std::size_t pos = 0;
    // Splits on CRLF. A last line without CRLF is still kept, a text ending in CRLF adds no empty
    // item, and an empty text gives an empty list.
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            list->push_back(text.substr(pos));
            break;
        }
        list->push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
}
