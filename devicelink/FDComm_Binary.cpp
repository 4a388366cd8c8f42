// The binary frame protocol of the fiscal part (device types 1 to 3), its
// status poll and the wait until it is ready.
//
// Frame, both directions: AA 55 LogN [FrmN] Cmd Len Data... CSum, where
// FrmN exists only for device types 2 and 3 and CSum makes the bytes from
// LogN on sum to 0 modulo 256.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "devicelink/FDCommUnit.h"
#include "devicelink/LinkFailures.h"

namespace {

constexpr std::uint8_t kStart1 = 0xAA;
constexpr std::uint8_t kStart2 = 0x55;
constexpr std::uint8_t kCmdStatus = 0x70;    // 'p': status poll; as an answer: ready
constexpr std::uint8_t kAnsNoPaper = 0x6F;   // 'o'
constexpr std::uint8_t kAnsBusy = 0x71;      // 'q'
constexpr std::uint8_t kAnsStatusR = 0x72;   // 'r'
constexpr std::uint8_t kAnsStatusT = 0x74;   // 't'
constexpr std::uint8_t kAnsRamReset = 0x7E;  // '~'
constexpr std::size_t kMaxPayload = 255;     // the length field is one byte

// A failure of the exchange; SendFDCommand wraps its text into LastError,
// as it does the serial layer's own failures.
class FrameFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using fdlink::Hex2;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool HasFrameNumber(std::uint8_t devType) { return devType == 2 || devType == 3; }

}  // namespace

void TFDComm::AddChecksum(TCmdBuffer& frame) {
    if (frame.size() <= 2) return;
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < frame.size(); ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
    frame.push_back(static_cast<std::uint8_t>(0 - sum));
}

bool TFDComm::SendFDCommand(std::uint8_t cmd, std::uint8_t devType, TCmdBuffer& data) {
    LastError.clear();
    // One clock for the whole call: busy repeats do not restart it.
    const std::int64_t t0 = Clock->NowMs();
    try {
        if (devType == 0) throw FrameFailure("Device type is not specified.");
        if (!Port || !Port->IsOpen()) throw FrameFailure("COM port is not active.");
        if (data.size() > kMaxPayload) {
            // The length byte would wrap and the device would take the rest
            // of the payload for a new frame: refuse before sending anything.
            throw FrameFailure("Payload too long: " + std::to_string(data.size()) + " bytes, at most " +
                               std::to_string(kMaxPayload) + " fit in one frame.");
        }

        FrameNo = static_cast<std::uint8_t>((FrameNo == 255 ? 0 : FrameNo) + 1);

        TCmdBuffer frame;
        frame.reserve(data.size() + 8);
        AddByte(kStart1, frame);
        AddByte(kStart2, frame);
        AddByte(LogicalNumber, frame);
        if (HasFrameNumber(devType)) AddByte(FrameNo, frame);
        AddByte(cmd, frame);
        AddByte(static_cast<std::uint8_t>(data.size()), frame);
        AddBuffer(data, frame);
        AddChecksum(frame);

        // A busy device gets the same frame again until it answers or the
        // call's time runs out.
        while (ExchangeFDFrame(frame, cmd, devType, t0, data) == TFDAttempt::Busy) {
        }
        return true;
    } catch (const std::exception& e) {
        // Our own failures, the serial layer's and the short-write abort.
        LastError = "Fail command FD: " + std::string(e.what()) + " [Cmd:" + Hex2(cmd) + "]";
        return false;
    }
}

TFDComm::TFDAttempt TFDComm::ExchangeFDFrame(const TCmdBuffer& frame, std::uint8_t cmd, std::uint8_t devType,
                                             std::int64_t t0, TCmdBuffer& data) {
    const auto elapsed = [&] { return Clock->NowMs() - t0; };
    // Reads one byte of the answer or fails with the given text.
    const auto readOrFail = [&](int timeoutMs, const std::string& missingText) {
        std::uint8_t b = 0;
        if (!ReadByteTimeout(b, timeoutMs)) throw FrameFailure(missingText);
        return b;
    };
    const auto missingField = [](const std::string& name) {
        return "Fail read byte from packet. " + Quoted(name);
    };

    data.clear();
    std::uint8_t sum = 0;

    WriteFrame(frame);
    std::uint8_t b = 0;
    if (!ReadByteTimeout(b, 1800)) {
        // A device that missed the first frame gets one more chance.
        WriteFrame(frame);
        if (!ReadByteTimeout(b, 800)) throw FrameFailure("Fiscal device does not respond. Timeout!");
    }
    while (b != kStart1) {
        b = readOrFail(2000, "Fiscal device does not respond. " + Quoted("AA"));
        if (elapsed() >= 4000) throw FrameFailure("Incorrect responce from ECR. Expected " + Quoted("AA"));
    }

    b = readOrFail(2000, missingField("55"));
    if (b != kStart2) throw FrameFailure("Error in packet. Expected " + Quoted("55") + "-" + Hex2(b));

    b = readOrFail(2000, missingField("LogN"));
    if (b != LogicalNumber) {
        throw FrameFailure("Error in packet. Logical number error. [" + Hex2(LogicalNumber) + "/" + Hex2(b) + "]");
    }
    sum = static_cast<std::uint8_t>(sum + b);

    if (HasFrameNumber(devType)) {
        b = readOrFail(2000, missingField("FrmN"));
        // A status answer may carry any frame number.
        if (b != FrameNo && cmd != kCmdStatus) {
            throw FrameFailure("Error in packet. Frame number error. " + Hex2(FrameNo) + "/" + Hex2(b));
        }
        sum = static_cast<std::uint8_t>(sum + b);
    }

    TFDAttempt outcome = TFDAttempt::Answered;
    const std::uint8_t answerCmd = readOrFail(2000, missingField("Cmd"));
    if (answerCmd == cmd || cmd == kCmdStatus) {
        if (cmd == kCmdStatus) AddByte(answerCmd, data);
        sum = static_cast<std::uint8_t>(sum + answerCmd);
        const std::uint8_t len = readOrFail(2000, missingField("Len"));
        sum = static_cast<std::uint8_t>(sum + len);
        for (int i = 0; i < len; ++i) {
            std::uint8_t d = 0;
            if (!ReadByteTimeout(d, 2000)) {
                // The missing byte's number (from 1) and the length the
                // device announced.
                throw FrameFailure("Fail read data from packet " +
                                   Quoted(Hex2(static_cast<std::uint8_t>(i + 1)) + "/" + Hex2(len)));
            }
            AddByte(d, data);
            sum = static_cast<std::uint8_t>(sum + d);
        }
        const std::uint8_t csum = readOrFail(2000, "ECR does not respond. " + Quoted("CSum"));
        if (static_cast<std::uint8_t>(sum + csum) != 0) {
            throw FrameFailure("Unexpected answer from ECR: Checksum error " + Quoted(Hex2(sum) + "/" + Hex2(csum)));
        }
    } else {
        std::optional<std::string> pending;
        if (answerCmd == kAnsNoPaper) {
            pending = "Out of Paper!";
        } else if (answerCmd == kAnsBusy) {
            outcome = TFDAttempt::Busy;
            Clock->SleepMs(100);
        } else {
            pending = "Unexpected answer from ECR: Command error " + Quoted(Hex2(cmd) + "/" + Hex2(answerCmd));
        }
        // Drain the rest of the status answer so that it cannot be taken for
        // the answer to the next frame. A timeout here replaces the failure
        // under way.
        for (;;) {
            Clock->SleepMs(100);
            if (elapsed() > 7000) throw FrameFailure("Unexpected Timeout!!!!");
            std::uint8_t x = 0;
            if (!ReadByteTimeout(x, 0)) break;
        }
        if (pending) throw FrameFailure(*pending);
    }

    // Tested after the attempt, not while bytes arrive: a slow answer runs
    // to its end and then fails.
    if (elapsed() > 7000) throw FrameFailure("Unexpected Timeout!");
    return outcome;
}

void TFDComm::FDErrorText(std::uint8_t code, std::string& text) {
    switch (code) {
        case 0x01: text = "End of paper"; break;
        case 0x02: text = "Printing error"; break;
        case 0x10: text = "FS0: Error at writing in FM"; break;
        case 0x11: text = "FS1: Attempt for writing in overflowing FM"; break;
        case 0x12: text = "FS2: Incorrect structure in fiscal part 1"; break;
        case 0x13: text = "FS3: Fiscal memory checksum error"; break;
        case 0x14: text = "FS4: Incorrect structure in fiscal part 2"; break;
        case 0x15: text = "FS5: No connection with the fiscal memory"; break;
        case 0x16: text = "FS6: Incorrect record structure"; break;
        case 0x17: text = "FS7: Fiscal memory overflow"; break;
        default: text = "Unknown error!"; break;
    }
}

TFDResult TFDComm::GetFDStatus(std::uint8_t devType) {
    if (IsBinaryDeviceType(devType)) {
        TCmdBuffer data;
        if (!SendFDCommand(kCmdStatus, devType, data) || data.empty()) return fdrNoAnswer;
        const std::uint8_t status = data[0];
        switch (status) {
            case kCmdStatus:
                return fdrOk;
            case kAnsBusy:
                return fdrBusy;
            case kAnsNoPaper:
                if (data.size() > 1) {
                    std::string text;
                    FDErrorText(data[1], text);
                    LastError = "FP respond error: [" + std::to_string(data[1]) + "] " + text;
                }
                return fdrDeviceError;
            case kAnsStatusR:
            case kAnsStatusT:
                if (devType == fdtECR) {
                    std::string hex;
                    GetHex(data, 0, 0, hex);
                    LastError = "Unexpected ECR status: " + hex;
                    return fdrDeviceError;
                }
                return fdrNoAnswer;
            case kAnsRamReset:
                if (devType != fdtECR) {
                    // The caller sets the device clock and polls again.
                    LastError = "FP RAM reset! Please set fiscal device clock";
                    return fdrDeviceError;
                }
                return fdrNoAnswer;
            default:
                return fdrNoAnswer;
        }
    }
    if (IsTextDeviceType(devType)) return PingModem();
    LastError = "Unsupported device type!";
    return fdrInternal;
}

TFDResult TFDComm::WaitFDReady(std::uint8_t devType, int timeoutSec) {
    const std::int64_t start = Clock->NowMs();
    std::int64_t limit = timeoutSec;
    for (;;) {
        const TFDResult code = GetFDStatus(devType);
        if (code == fdrOk) return code;
        if (code == fdrPassword || code == fdrDeviceError || code == fdrInternal) {
            limit = 1;
        } else if (code == fdrNoAnswer) {
            // A silent fiscal part may still be starting up.
            limit = 10;
        }
        Clock->SleepMs(500);
        if ((Clock->NowMs() - start) / 1000 > limit) return code;
    }
}
