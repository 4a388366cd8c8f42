/*
 * Implements the per-container step counts the device-data job uses, the Add overrides that cut
 * payment names and header-line texts, and the conversions between flag bit masks and the flag
 * texts the device-data file stores. The cashier, department, PLU and customer lists share
 * CountBasedSteps. A list that already holds entries counts them without touching the link.
 * Otherwise the device is asked for its record count of that kind through the link's own
 * DeviceType. Each flag text comes from a fixed table, so each class's FlagsToText and
 * FlagsFromText round-trip exactly the bits that table names.
 */
#include "devicedata/FDDContainers.h"

#include "devicedata/FDDText.h"
#include "devicelink/FDCommUnit.h"

namespace {

// One step for the count and one per record. A list that already holds
// entries (a write) needs no device; without a link nothing is known; a
// count that cannot be read gives the kind's usual size.
template <class CountFn>
std::int32_t CountBasedSteps(std::int32_t entries, TFDComm* link, std::int32_t fallback,
                             CountFn readCount) {
    // Example: a list holding 5 entries gives 6 steps, and readCount is never called.
    if (entries > 0) return entries + 1;
    if (!link) return 0;
    std::uint16_t count = 0;
    // A device reporting 20 records gives 21 steps. A failed read returns fallback as it is, with
    // no extra step added.
    if (readCount(*link, count)) return static_cast<std::int32_t>(count) + 1;
    return fallback;
}

}  // namespace

std::int32_t TFDD_Info::GetStepCount(TFDComm*) { return 8; }

std::int32_t TFDD_PayTypes::Add(const TFD_PayTypeEntry& entry) {
    // The entry is const, so a copy is cut; FDD_LeftChars limits characters, and a shorter text is
    // kept whole.
    TFD_PayTypeEntry e = entry;
    e.Name = FDD_LeftChars(e.Name, kFDDShortTextMax);
    return TFDD_ListOf::Add(e);
}

std::int32_t TFDD_PayTypes::GetStepCount(TFDComm*) { return 2; }

std::int32_t TFDD_AdvLines::Add(const TFD_AdvLineEntry& entry) {
    TFD_AdvLineEntry e = entry;
    e.Text = FDD_LeftChars(e.Text, kFDDShortTextMax);
    return TFDD_ListOf::Add(e);
}

std::int32_t TFDD_AdvLines::GetStepCount(TFDComm*) { return 3; }

namespace {
// This table's order fixes the letter order FlagsToText emits: flags 0x05 give "PC", never "CP".
constexpr struct {
    char letter;
    std::uint8_t bit;
} kAdvFlagLetters[] = {{'P', 0x01}, {'B', 0x02}, {'C', 0x04}, {'J', 0x08}, {'L', 0x10}};
}  // namespace

// Bits outside 0x1F have no letter and are dropped from the text.
std::string TFDD_AdvLines::FlagsToText(std::uint8_t flags) {
    std::string s;
    for (const auto& f : kAdvFlagLetters)
        if (flags & f.bit) s += f.letter;
    return s;
}

// Position and repeats do not matter: "CP" and "PCC" both give 0x05. Lowercase letters and any
// other characters are ignored.
std::uint8_t TFDD_AdvLines::FlagsFromText(const std::string& s) {
    std::uint8_t flags = 0;
    for (const auto& f : kAdvFlagLetters)
        if (s.find(f.letter) != std::string::npos) flags |= f.bit;
    return flags;
}

std::int32_t TFDD_Operators::GetStepCount(TFDComm* fdComm) {
    return CountBasedSteps(Count(), fdComm, 10, [](TFDComm& l, std::uint16_t& c) {
        return l.GetCashierCount(l.DeviceType, c);
    });
}

// Character i stands for bit 1 << i, so flags 0x05 give "1010"; bits 16 and above are dropped.
std::string TFDD_Operators::FlagsToText(std::uint8_t flags) {
    std::string s = "0000";
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i)) s[static_cast<std::size_t>(i)] = '1';
    return s;
}

// A text shorter than four characters leaves the missing bits clear. Any character but '1' counts
// as clear, so "1x1" gives 0x05.
std::uint8_t TFDD_Operators::FlagsFromText(const std::string& s) {
    std::uint8_t flags = 0;
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
        if (s[i] == '1') flags |= static_cast<std::uint8_t>(1u << i);
    return flags;
}

std::int32_t TFDD_BoolParams::GetStepCount(TFDComm*) { return 1; }

namespace {
// The flag bit of each character of the department and PLU flag text; the
// fourth character stands for no bit.
constexpr std::uint16_t kItemFlagBits[10] = {1, 32, 2, 0, 4, 8, 16, 64, 128, 256};
}  // namespace

// Example: flags 33 (1 + 32) give "1100000000". Character 4 is always '0', and bits outside the
// table are dropped.
std::string TFDD_Item::FlagsToText(std::uint16_t flags) {
    std::string s = "0000000000";
    for (std::size_t i = 0; i < 10; ++i)
        if (kItemFlagBits[i] != 0 && (flags & kItemFlagBits[i])) s[i] = '1';
    return s;
}

// A '1' in the fourth character ORs in 0 and changes nothing: "0001" gives 0.
std::uint16_t TFDD_Item::FlagsFromText(const std::string& s) {
    std::uint16_t flags = 0;
    for (std::size_t i = 0; i < 10 && i < s.size(); ++i)
        if (s[i] == '1') flags |= kItemFlagBits[i];
    return flags;
}

std::int32_t TFDD_SubGroups::GetStepCount(TFDComm* fdComm) {
    return CountBasedSteps(Count(), fdComm, 9, [](TFDComm& l, std::uint16_t& c) {
        return l.GetDepartmentCount(l.DeviceType, c);
    });
}

std::int32_t TFDD_Plues::GetStepCount(TFDComm* fdComm) {
    return CountBasedSteps(Count(), fdComm, 600, [](TFDComm& l, std::uint16_t& c) {
        return l.GetPluCount(l.DeviceType, c);
    });
}

std::int32_t TFDD_Customers::GetStepCount(TFDComm* fdComm) {
    return CountBasedSteps(Count(), fdComm, 600, [](TFDComm& l, std::uint16_t& c) {
        return l.GetCustomerCount(l.DeviceType, c);
    });
}
