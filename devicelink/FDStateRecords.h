#pragma once
// Device type and class numbers, and the records the identity and state
// questions of the link fill in.

#include <cstdint>
#include <string>

// Device type numbers (TFDComm::DeviceType). "INFO TYPE" sets them; every
// device operation that differs by device branches on them.
enum : std::uint8_t {
    fdtUnknown = 0,  // unrecognised answer: "Unsupported device type!" everywhere
    fdtECR = 1,      // "ECR": cash register, binary frames without frame number
    fdtFPR = 2,      // "FPR" or "FPR8": fiscal printer, binary frames with frame number
    fdtFuel = 3,     // never reported by a device; served like a fiscal printer
    fdtNone4 = 4,    // never reported by a device; served by no operation
    fdtFUVAS = 5,    // "FUVAS": fiscal device in a self-service machine, text protocol only
    fdtETR = 6,      // "ETR": text-only cash register
    fdtFTR = 7,      // "FTR": text-only fiscal printer
};

// Device class numbers (TFDComm::GetDeviceClass).
enum : std::uint8_t {
    fdcUnknown = 0,       // shown as nothing
    fdcCashRegister = 1,  // types 1 and 6
    fdcPrinter = 2,       // types 2 and 7
    fdcFuel = 3,          // type 3
    fdcNoText = 4,        // type 4, shown as nothing
    fdcSelfService = 5,   // type 5
};

// True for the device types that speak the binary frame protocol.
constexpr bool IsBinaryDeviceType(std::uint8_t t) { return t >= 1 && t <= 3; }
// True for the device types served through the modem text protocol alone.
constexpr bool IsTextDeviceType(std::uint8_t t) { return t >= 5 && t <= 7; }

// The fiscal part's state (TFDComm::ReadFiscalState).
struct TFD_FiscalState {
    bool Flag0 = false;             // binary: answer bytes 0-1 both 0xFF; text: the answer arrived
    bool Fiscalized = false;        // the device is fiscalised
    std::uint16_t ZReportCount = 0; // number of Z reports
    bool Flag3 = false;             // binary: answer bytes 6-7 both 0xFF; text: the answer arrived
    double Total = 0.0;             // in currency units (hundredths / 100)
    double TotalVat = 0.0;
};

// One line of the older electronic journal (TFDComm::ReadJournalLine).
struct TFD_JournalLine {
    std::uint16_t Word0 = 0;   // answer bytes 0-1; meaning not fixed
    std::uint16_t Offset = 0;  // the byte offset that was asked for
    std::uint16_t Size = 0;    // the number of bytes in the journal
    std::string Text;          // UTF-8; at most 255 device characters
};
