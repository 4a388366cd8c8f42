#pragma once
// The stand-in for one fiscal device, served on a pseudo-terminal.
//
// A client (the device link, a test) opens SlavePath() like a serial port.
// The device hears a request only when the client's line speed equals the
// configured one, exactly as a real device at another speed hears noise.
//
// The core parses the modem text requests (CR LF command CR LF) and hands
// binary frames (starting with 0xAA) to a registered frame module; it answers
// the ping, LOGIN, INFO <key> and VER itself. Further commands are added by
// modules (each a class with its own state, registered with AddModule) that
// register text handlers by command prefix. Every answer byte goes through
// one output path, so the faults on demand hit the modules' answers too.
//
// Everything a handler receives and sends is raw wire bytes: text values are
// Windows-1251 bytes held in std::string.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace fdsim {

struct SimConfig {
    // Device type name as answered to "INFO TYPE": "ECR", "FPR", "FPR8",
    // "FUVAS", "ETR", "FTR" or anything else (an unsupported device).
    std::string type = "ECR";
    int baud = 115200;          // 9600, 19200 or 115200
    std::string password;       // empty: no login needed
    // "INFO <key>" -> value bytes (Windows-1251). Keys as sent after "INFO ",
    // compared without regard to case. A "TYPE" entry, when present, is
    // answered instead of the type name.
    std::map<std::string, std::string> info;
    std::string version = "1.1811.0.2";  // answer to "VER"
    std::uint8_t logicalNumber = 0;      // LogN of the binary frames

    // Sets the answer to "INFO <key>", replacing the entry of that key in
    // any letter case.
    void SetInfo(const std::string& key, const std::string& value);

    // A complete configuration with plausible identity values for the type.
    static SimConfig Defaults(const std::string& type = "ECR", int baud = 115200);
};

// One request as the device received it.
struct SimRequest {
    enum class Kind { Text, Frame };
    Kind kind = Kind::Text;
    // Text: the command bytes between the framing CR LFs ("" for the ping);
    // a LOGIN is kept as "LOGIN ***". Frame: every byte of the frame.
    std::string bytes;
    std::chrono::steady_clock::time_point at;
    int baud = 0;        // the line speed the client had set when it came
    bool heard = true;   // false: wrong speed or link dropped, not answered
};

// A fault on demand. Every field that is set applies to each matching
// request; several faults may be active at once and combine.
struct SimFault {
    enum class Target { Any, Text, Frame };
    Target target = Target::Any;
    std::string prefix;     // text commands starting with it (case-insensitive); "" = all
    int frameCmd = -1;      // frames with this command byte only; -1 = all
    int count = -1;         // matching requests it applies to; -1 = until removed

    bool silence = false;               // no answer at all
    std::string junk;                   // bytes sent before the answer
    int byteDelayMs = 0;                // delay before every answer byte
    bool breakFraming = false;          // the LF after the status line becomes breakByte
    std::uint8_t breakByte = 'A';
    int corruptAt = -1;                 // answer byte at this index becomes corruptWith
    std::uint8_t corruptWith = 0;
    std::optional<std::string> status;  // status line sent instead of the handler's
    int stallAfter = -1;                // after this many answer bytes ...
    int stallMs = 0;                    // ... pause this long
    int truncateAfter = -1;             // send only this many answer bytes
};

class SimDevice;

// What a handler gets: the request and the means to answer it. Runs on the
// service thread; every byte written goes through the request's faults.
class SimContext {
public:
    SimDevice& Device() { return dev_; }
    bool IsFrame() const { return frame_; }
    // The command bytes (text) or the whole frame.
    const std::string& Command() const { return cmd_; }
    // Text: what follows the matched prefix.
    std::string_view Args() const { return std::string_view(cmd_).substr(prefixLen_); }

    // CR LF status CR LF.
    void ReplyStatus(std::string_view status);
    // CR LF status CR LF, then CR LF length CR LF and the data bytes as given
    // (NULs included). A status override that is not an "OK" drops the data part.
    void ReplyData(std::string_view data, std::string_view status = "OK");
    // A bare data part (CR LF length CR LF data); for streams such as KLEN.
    void WriteDataPart(std::string_view data);
    // Raw bytes; false once the answer is abandoned (stop, client gone).
    bool Write(std::string_view bytes);
    // Sleeps; false when the device is stopping.
    bool Sleep(int ms);
    bool Stopping() const;

    // Reads further raw bytes from the client (after the request).
    // Up to max bytes; waits up to timeoutMs for the first one and returns
    // what has come by then ("" on timeout).
    std::string Read(std::size_t max, int timeoutMs);
    // Exactly n bytes within timeoutMs in total; false when they don't come.
    bool ReadExact(std::size_t n, int timeoutMs, std::string& out);
    // Bytes up to and including the terminator within timeoutMs in total.
    bool ReadUntil(std::string_view terminator, int timeoutMs, std::string& out);

    // The framing pieces, for handlers that build answers by hand.
    static std::string StatusBytes(std::string_view status);   // CR LF status CR LF
    static std::string DataPartBytes(std::string_view data);   // CR LF len CR LF data

private:
    friend class SimDevice;
    SimContext(SimDevice& dev, bool frame, std::string cmd, std::size_t prefixLen,
               std::vector<SimFault> faults);
    std::string ApplyStatusOverride(std::string_view status, bool& keepData) const;

    SimDevice& dev_;
    bool frame_;
    std::string cmd_;
    std::size_t prefixLen_;
    std::vector<SimFault> faults_;
    std::size_t sent_ = 0;    // answer bytes produced so far (before faults drop any)
    int lfSeen_ = 0;
    bool junkSent_ = false;
    bool stalled_ = false;
    bool lost_ = false;
};

using TextHandler = std::function<void(SimContext&)>;

// A binary frame module: Measure looks at the buffered bytes (starting with
// 0xAA) and returns 0 when more bytes are needed, a negative number when the
// buffer cannot start a frame (the first byte is dropped), or the length of
// the complete frame at its start. Handle answers the frame.
struct FrameModule {
    std::function<long(std::string_view buffered)> Measure;
    std::function<void(SimContext&, std::string_view frame)> Handle;
};

// Base of the modules: each keeps its own state in its own class.
class SimModule {
public:
    virtual ~SimModule() = default;
    // Called by Stop(): forget per-session state.
    virtual void OnStop() {}
};

class SimDevice {
public:
    explicit SimDevice(SimConfig cfg = SimConfig::Defaults());
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Opens a pseudo-terminal and starts the service thread. Throws
    // std::runtime_error when the pty can't be made.
    void Start();
    // Stops the thread and closes the pseudo-terminal (a client sees the line
    // hang up, as when a device is switched off; a new Start() gives a new
    // SlavePath()), forgets the login and the busy state, calls each module's
    // OnStop and removes the ports-folder link.
    void Stop();
    bool Running() const { return running_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Links SlavePath() as folder/name (folder created). Throws
    // std::runtime_error on failure. The link is removed by Stop().
    void RegisterInPortsFolder(const std::string& folder, const std::string& name);
    std::string RegisteredLink() const;

    // ---- configuration (thread-safe) ----
    std::string TypeName() const;
    void SetType(const std::string& type);
    // 1 ECR, 2 FPR/FPR8, 5 FUVAS, 6 ETR, 7 FTR, 0 anything else.
    int TypeNumber() const;
    // Whether the fiscal part speaks binary frames (types 1 and 2), and
    // whether they carry a frame number (type 2).
    bool HasBinaryPart() const;
    bool FramesHaveFrameNo() const;
    int Baud() const;
    void SetBaud(int baud);
    void SetPassword(const std::string& password);
    std::optional<std::string> Info(const std::string& key) const;
    void SetInfo(const std::string& key, const std::string& value);
    void EraseInfo(const std::string& key);
    std::string Version() const;
    void SetVersion(const std::string& v);
    std::uint8_t LogicalNumber() const;
    SimConfig Config() const;

    // ---- login ----
    bool LoggedIn() const { return loggedIn_; }
    void ResetLogin() { loggedIn_ = false; }
    int GoodLogins() const { return goodLogins_; }
    int BadLogins() const { return badLogins_; }

    // ---- busy ----
    // The next n pings are answered "BUSY".
    void SetBusyPings(int n) { busyPings_ = n; }
    void AddBusyPings(int n) { busyPings_ += n; }
    int BusyPings() const { return busyPings_; }
    // Pings are answered "BUSY" until then (e.g. while printing).
    void SetBusyFor(int ms);
    bool Busy() const;

    // ---- handlers and modules ----
    // Longest matching prefix wins; compared without regard to case.
    void RegisterText(const std::string& prefix, TextHandler fn);
    void SetFrameModule(FrameModule m);
    template <class M, class... A>
    M& AddModule(A&&... args) {
        auto p = std::make_unique<M>(std::forward<A>(args)...);
        M& ref = *p;
        std::lock_guard lk(cfgMu_);
        modules_[std::type_index(typeid(M))] = std::move(p);
        return ref;
    }
    template <class M>
    M* FindModule() {
        std::lock_guard lk(cfgMu_);
        auto it = modules_.find(std::type_index(typeid(M)));
        return it == modules_.end() ? nullptr : static_cast<M*>(it->second.get());
    }
    template <class M>
    M& Module() {
        M* m = FindModule<M>();
        if (!m) throw std::logic_error("simulator module not installed");
        return *m;
    }

    // ---- faults (thread-safe) ----
    int AddFault(SimFault f);      // returns an id for RemoveFault
    void RemoveFault(int id);
    void ClearFaults();
    // While dropped, nothing is answered (requests are still recorded).
    void SetLinkDropped(bool dropped) { dropped_ = dropped; }

    // ---- recording (thread-safe) ----
    std::vector<SimRequest> Requests() const;
    // Only the text commands that were heard, in order.
    std::vector<std::string> HeardCommands() const;
    void ClearRequests();
    // Waits until a recorded request satisfies pred; the request or nothing.
    std::optional<SimRequest> WaitForRequest(const std::function<bool(const SimRequest&)>& pred,
                                             std::chrono::milliseconds timeout);
    // Called on the service thread for each request received (fdsim prints them).
    void SetRequestObserver(std::function<void(const SimRequest&)> fn);

private:
    friend class SimContext;
    void InstallModemCommands();  // SimModem.cpp
    void ServiceLoop();
    void ProcessInput();
    void DispatchText(std::string cmd);
    void DispatchFrame(std::string frame);
    void Record(SimRequest r);
    std::vector<SimFault> TakeFaults(bool frame, const std::string& cmd);
    int LineBaud() const;
    bool WaitReadable(int timeoutMs);  // on the master; false on timeout/stop
    bool PullInput(int timeoutMs);     // appends to inbuf_; false when nothing came
    bool WriteMaster(const char* p, std::size_t n);
    bool SleepMs(int ms);
    void RemoveLink();

    mutable std::mutex cfgMu_;
    SimConfig cfg_;
    std::map<std::string, TextHandler> handlers_;  // key: upper-cased prefix
    std::map<std::string, std::string> handlerPrefix_;  // upper -> as registered
    std::optional<FrameModule> frame_;
    std::map<std::type_index, std::unique_ptr<SimModule>> modules_;

    std::mutex faultMu_;
    std::map<int, SimFault> faults_;
    int nextFault_ = 1;
    std::atomic<bool> dropped_{false};

    mutable std::mutex recMu_;
    std::condition_variable recCv_;
    std::vector<SimRequest> requests_;
    std::function<void(const SimRequest&)> observer_;

    std::atomic<bool> loggedIn_{false};
    std::atomic<int> goodLogins_{0}, badLogins_{0};
    std::atomic<int> busyPings_{0};
    std::atomic<std::int64_t> busyUntilMs_{0};

    int master_ = -1;
    int slave_ = -1;       // our own slave fd: the line never hangs up, its settings stay
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::string slavePath_;
    std::string link_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex sleepMu_;
    std::condition_variable sleepCv_;

    std::string inbuf_;
    std::chrono::steady_clock::time_point lastRx_{};
    std::optional<std::chrono::steady_clock::time_point> frameSince_;  // incomplete frame waiting
};

// Registers every standard module with its defaults (binary fiscal part,
// KLEN, device files, ...). fdsim and the test harness both call it.
void InstallStandardModules(SimDevice& dev);

}  // namespace fdsim
