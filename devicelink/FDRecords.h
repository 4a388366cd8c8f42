#pragma once
// The device programming-data records, passed between the device link, the
// data containers and the device-data file.
//
// Texts are UTF-8 inside the program; on the wire and in device files they
// are Windows-1251. `Form` is 0 when a binary read filled the record and 1
// when a device file's text record was parsed into it. The containers keep
// the text-form extra fields only for records of `Form` above 0.
//
// The operations on these records (text-record parsers and writers, the
// escapes, the flag maps) are methods of TFDComm, in its section
// "device-file records".

#include <array>
#include <cstdint>
#include <string>

// Header and footer lines.
struct TFD_AdvLines {
    std::uint8_t LineLen = 0;          // the device's print-line length
    std::uint8_t Count = 0;            // how many lines the read concerned
    std::array<std::string, 10> Lines; // index 0 is header line 1
    std::array<std::uint8_t, 10> Flags{};  // header-line flag bits 0x01..0x10
};

// The payment types of a device as one block.
struct TFD_Payments {
    std::uint8_t IsFileBased = 0;      // 1: read from the device files
    std::uint8_t Count = 0;            // payment types in use (4, 8 or 11)
    std::uint8_t NameLen = 0;          // width of a payment name on the device
    std::array<std::string, 11> Names;
    std::array<double, 11> Rates{};    // 1.0 where the device gives none
    std::array<std::uint8_t, 11> Flags{};        // payment flag bits
    std::array<std::uint8_t, 11> FromPayFile{};  // 1: found in "/fd0/4/pay"
};

// One payment type in the text form.
struct TFD_Payment {
    std::uint8_t Form = 0;
    std::int32_t Number = 0;           // 1 to 11
    std::string Name;
    double Rate = 0.0;
    std::uint8_t Flags = 0;            // payment flag bits
};

struct TFD_Department {
    std::uint8_t Form = 0;
    std::int32_t Number = 0;
    std::string Name;
    double Price = 0.0;                // currency units
    std::int32_t Group = 0;
    std::int32_t TaxGroup = 0;         // VAT group 1 to 8
    std::int32_t PayType = 0;          // counted from 1
    std::uint16_t Flags = 0;           // item flag bits 0x001..0x100
    std::string Extra1, Extra2;        // empty or a non-negative number in text
};

struct TFD_Cashier {
    std::uint8_t Form = 0;
    std::int32_t Number = 0;
    std::string Name;
    std::string Password;              // as kept in the device
    std::uint8_t Flags = 0;            // cashier flag bits 0x01..0x08
};

// An article.
struct TFD_PLU {
    std::uint8_t Form = 0;
    std::int32_t Number = 0;
    std::string Name;
    double Price = 0.0;                // currency units
    std::int32_t Group = 0;
    std::int32_t Department = 0;
    std::int32_t TaxGroup = 0;         // VAT group 1 to 8
    std::int32_t PayType = 0;          // counted from 1
    std::uint16_t Flags = 0;           // item flag bits
    std::string Barcodes;              // comma-separated, at most 500 characters
    std::string DepExtra;              // third field of the "dep" line
    std::string Extra1, Extra2;        // empty or a non-negative number in text
};

struct TFD_Customer {
    std::uint8_t Form = 0;
    std::int32_t Number = 0;
    std::string EIK;                   // company identifier
    std::string Extra;                 // second field of the "client" line
    std::string Name;
    std::string Address1, Address2;
    std::string MOL;                   // responsible person
};

// The name a payment type carries until the device names it (1 to 11;
// "" for any other number).
const char* FD_DefaultPaymentName(int number);
