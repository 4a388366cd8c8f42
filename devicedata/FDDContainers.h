#pragma once
// The device-data containers: the device's identity and its programming data
// (header and footer lines, payment types, cashiers, departments, yes/no
// parameters, PLUs, customers), as the device-data job reads them from a
// device or writes them to one, and as the device-data file stores them.
//
// A container is filled by one thread at a time (the one preparing a worker,
// then the worker itself); none of them locks. Lists only grow: entries are
// appended as copies and copied out again.
//
// Texts are UTF-8 inside the program. Where a text is limited to a number of
// characters, characters are counted, not bytes: the device and the file
// hold one byte per character (Windows-1251).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicedata/FDData.h"
#include "devicelink/FDRecords.h"

// One header or footer line of a TFDD_AdvLines list.
struct TFD_AdvLineEntry {
    std::uint8_t Number = 0;  // the line number, 1 to 10 when read from a device
    std::string Text;         // at most 255 characters
    std::uint8_t Flags = 0;   // print flags, bits 1, 2, 4, 8, 16
};

// One payment type of a TFDD_PayTypes list.
struct TFD_PayTypeEntry {
    std::uint8_t Number = 0;       // the payment type's number, from 1
    std::string Name;              // at most 255 characters
    std::uint8_t PayMap = 0;       // the type's value in the payment-type map
    std::uint8_t FromPayFile = 0;  // 1: its record came from the device file "/fd0/4/pay"
};

// The most characters a header-line text or a payment name holds: they live
// in fields of fixed capacity.
constexpr std::size_t kFDDShortTextMax = 255;

// The device's identity. Never written to a device.
class TFDD_Info : public TFDData {
public:
    std::string FD_Model;      // device model
    std::string GPRS_Model;    // modem hardware model
    std::string FD_Serial;     // fiscal device serial number
    std::string GPRS_Serial;   // modem serial number
    std::string FD_MFM;        // fiscal memory number
    std::string GPRS_Version;  // modem firmware version
    std::string SIM_IMSI;
    std::string SIM_ICC;
    std::uint8_t FD_LineLength = 0;  // print-line length in characters

    // One step per identity read: model with line length, modem model,
    // device serial, modem serial, fiscal memory number, modem version,
    // IMSI, ICC.
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};

// Base of the list containers.
class TFDD_List : public TFDData {
public:
    // The device's number of places for records of this kind, as the read
    // found it or the device-data file gave it; 0 until then.
    std::int32_t MaxCount = 0;
    // The form of the records held: 0 from the binary protocol, above 0 for
    // text-form records with their extra fields.
    std::uint8_t Version = 0;

    virtual std::int32_t Count() const = 0;
};

// The entries of one list, stored by value in the order added.
template <class TBase, class TEntry>
class TFDD_ListOf : public TBase {
public:
    using Entry = TEntry;

    std::int32_t Count() const override { return static_cast<std::int32_t>(Items.size()); }
    // Stores a copy; returns its index.
    virtual std::int32_t Add(const TEntry& entry) {
        Items.push_back(entry);
        return Count() - 1;
    }
    // A copy of entry index; an index outside 0 to Count - 1 is a caller
    // error (std::out_of_range) and copies nothing.
    void Get(std::int32_t index, TEntry& entry) const { entry = At(index); }
    const TEntry& At(std::int32_t index) const {
        if (index < 0 || index >= Count())
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        return Items[static_cast<std::size_t>(index)];
    }
    const std::vector<TEntry>& Entries() const { return Items; }

protected:
    std::vector<TEntry> Items;
};

class TFDD_PayTypes : public TFDD_ListOf<TFDD_List, TFD_PayTypeEntry> {
public:
    std::uint8_t NameLength = 0;
    // The name is cut to 255 characters.
    std::int32_t Add(const TFD_PayTypeEntry& entry) override;
    // The payment types and the payment-type map.
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};

class TFDD_AdvLines : public TFDD_ListOf<TFDD_List, TFD_AdvLineEntry> {
public:
    std::uint8_t NameLength = 0;  // the print-line length
    // The text is cut to 255 characters.
    std::int32_t Add(const TFD_AdvLineEntry& entry) override;
    // The XML text, the lines and the fiscal state.
    std::int32_t GetStepCount(TFDComm* fdComm) override;

    // Letters P, B, C, J, L for the bits 1, 2, 4, 8, 16, in that order.
    static std::string FlagsToText(std::uint8_t flags);
    // Each of the capital letters P, B, C, J, L anywhere in s sets its bit.
    static std::uint8_t FlagsFromText(const std::string& s);
};

class TFDD_Operators : public TFDD_ListOf<TFDD_List, TFD_Cashier> {
public:
    std::uint8_t NameLength = 0;
    // The entries + 1, else the device's cashier count + 1 (10 when it
    // cannot be read), 0 without a link.
    std::int32_t GetStepCount(TFDComm* fdComm) override;

    // Four characters "0"/"1" for the bits 1, 2, 4, 8.
    static std::string FlagsToText(std::uint8_t flags);
    static std::uint8_t FlagsFromText(const std::string& s);
};

// The sixteen yes/no parameters, one byte each (0 no, 1 yes).
class TFDD_BoolParams : public TFDD_ListOf<TFDD_List, std::uint8_t> {
public:
    std::uint8_t Get(std::int32_t index) const { return At(index); }
    using TFDD_ListOf<TFDD_List, std::uint8_t>::Get;
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};

// Base of the department, PLU and customer lists.
class TFDD_Item : public TFDD_List {
public:
    std::uint8_t NameLength = 0;

    // Ten characters "0"/"1"; characters 1 to 10 stand for the bits 1, 32,
    // 2, (none), 4, 8, 16, 64, 128, 256.
    static std::string FlagsToText(std::uint16_t flags);
    static std::uint16_t FlagsFromText(const std::string& s);
};

class TFDD_SubGroups : public TFDD_ListOf<TFDD_Item, TFD_Department> {
public:
    // Fallback 9.
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};

class TFDD_Plues : public TFDD_ListOf<TFDD_Item, TFD_PLU> {
public:
    // Fallback 600.
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};

class TFDD_Customers : public TFDD_ListOf<TFDD_Item, TFD_Customer> {
public:
    // Fallback 600.
    std::int32_t GetStepCount(TFDComm* fdComm) override;
};
