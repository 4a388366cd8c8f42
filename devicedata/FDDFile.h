#pragma once
// The device-data file: the device's identity and programming data as INI
// text (Windows-1251, CR LF), one section per container kind, entries under
// the keys "0", "1", ... whose values are the record's fields joined by "|".
// The load and save methods themselves belong to TFDDataWriter (FDData.h);
// this header holds what they share with their callers and tests.

#include <cstdint>
#include <stdexcept>
#include <string>

// A text that should have been a decimal integer; the message names the
// text: "'12.50' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace fddfile {

// Section names, in the order a file is written.
inline constexpr const char* kDeviceInfo = "DeviceInfo";
inline constexpr const char* kPaymentTypes = "PaymentTypes";
inline constexpr const char* kHeaderFooterLines = "HeaderFooterLines";
inline constexpr const char* kCashiers = "Cashiers";
inline constexpr const char* kDepartments = "Departments";
inline constexpr const char* kYesNoParameters = "YesNoParameters";
inline constexpr const char* kPlues = "Plues";
inline constexpr const char* kCustomers = "Customers";

// A decimal integer in the signed 32-bit range, with an optional sign and
// nothing else (no blanks, no separators, the same in every locale);
// anything else throws EConvertError.
std::int32_t StrToInt(const std::string& s);
// As StrToInt, but def for a text that is not such a number.
std::int32_t StrToIntDef(const std::string& s, std::int32_t def);
// A price in currency units as a whole number of hundredths, rounded to the
// nearest (a tie to the even one); out-of-range values are clamped.
std::int64_t PriceToHundredths(double price);

// The file name with "_" + serial put before its extension (the text from
// the last "." after the last "/"), or appended when it has none. The
// serial comes from the device: a path separator or control character in it
// becomes "_", so it can only ever name a file in the same folder.
std::string FileNameWithSerial(const std::string& fileName, const std::string& serial);

// True when the name is a file that can be loaded: a regular file, a link
// followed. A folder gets the missing-file text, not a read failure; so do a
// FIFO or a device node, whose read could wait for ever.
bool FileExists(const std::string& fileName);

}  // namespace fddfile
