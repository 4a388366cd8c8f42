/*
 * Simulates a serial device on a pseudo-terminal: a service thread reads the master side into
 * inbuf_, splits it into CR LF text requests and 0xAA binary frames, records each request, and
 * dispatches it to the longest matching text handler or to the frame module. Each dispatch gets a
 * SimContext that holds the faults taken for that request and shapes every byte written back
 * (junk, silence, truncation, corruption, stalls, per-byte delays). A request counts as heard only
 * when the client's line speed equals the configured baud. Configuration, handlers and modules sit
 * under cfgMu_, faults under faultMu_ and the request log under recMu_. Start must come before
 * RegisterInPortsFolder, and Stop wakes and joins the thread, closes the descriptors and calls
 * each module's OnStop.
 */
#include "devicesim/SimDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/AsciiText.h"

namespace fdsim {

namespace {

using Clock = std::chrono::steady_clock;

// A request whose tail never comes (a client that gave up half-way, line
// noise) must not glue itself to the next request.
constexpr auto kStaleInput = std::chrono::milliseconds(500);
// A client that stops reading (or went away) must not hang the device.
constexpr int kWriteStallMs = 5000;
// A frame is written in one go and holds at most 262 bytes; one that is
// still incomplete after this long was noise or a misread length, and the
// bytes behind its 0xAA are read again as requests.
constexpr auto kFrameAssembly = std::chrono::milliseconds(300);
// A text request without its closing CR LF is noise after this much.
constexpr std::size_t kMaxRequest = 64 * 1024;

// Monotonic milliseconds, so a busy deadline made from it is not moved by wall-clock changes.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// Speeds not listed map to 0, which never equals a configured baud, so a client on such a speed is
// never heard.
int SpeedToBaud(speed_t s) {
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

// Drops the value under key in any case of its Latin letters.
void EraseInfoKey(std::map<std::string, std::string>& info, std::string_view key) {
    // Removes every spelling of the key, e.g. both "LineSize" and "LINESIZE".
    std::erase_if(info, [key](const auto& entry) { return platform::SameTextNoCase(entry.first, key); });
}

}  // namespace

// ---------------------------------------------------------------- config

void SimConfig::SetInfo(const std::string& key, const std::string& value) {
    // Erasing first keeps at most one entry per key regardless of letter case; the new value is
    // stored under the caller's spelling.
    EraseInfoKey(info, key);
    info[key] = value;
}

SimConfig SimConfig::Defaults(const std::string& type, int baud) {
    SimConfig c;
    c.type = type;
    c.baud = baud;
    // Printer types get a 48-character line and a printer model; every other type, unknown ones
    // included, gets the ECR-style 32.
    const bool printer = type == "FPR" || type == "FPR8" || type == "FTR";
    c.info = {
        {"FDIN", "DT448967"},
        {"FMIN", "02448967"},
        {"SN", "GM123456"},
        {"HW", "GSM-M2 rev.3"},
        {"IMSI", "284011234567890"},
        {"ICCID", "8935901990012345678"},
        {"MOD", printer ? "FP-SIM 48" : "ECR-SIM 32"},
        {"LINESIZE", printer ? "48" : "32"},
        {"KLEN", "125 01:03:2024 08.00.00,15:03:2024 18.30.00"},
    };
    return c;
}

// ---------------------------------------------------------------- context

SimContext::SimContext(SimDevice& dev, bool frame, std::string cmd, std::size_t prefixLen,
                       std::vector<SimFault> faults)
    : dev_(dev), frame_(frame), cmd_(std::move(cmd)), prefixLen_(prefixLen),
      faults_(std::move(faults)) {}

// A status line framed by CR LF on both sides, e.g. "OK" becomes "\r\nOK\r\n".
std::string SimContext::StatusBytes(std::string_view status) {
    std::string r = "\r\n";
    r += status;
    r += "\r\n";
    return r;
}

// The data part is CR LF, the decimal byte count, CR LF, then the raw data: "abc" becomes
// "\r\n3\r\nabc".
std::string SimContext::DataPartBytes(std::string_view data) {
    char num[24];
    auto res = std::to_chars(num, num + sizeof num, data.size());
    std::string r = "\r\n";
    r.append(num, res.ptr);
    r += "\r\n";
    r += data;
    return r;
}

// The first fault with a status text wins over the handler's status; the data part survives only
// if that text starts with "OK" in any case, so an injected error status sends no data.
std::string SimContext::ApplyStatusOverride(std::string_view status, bool& keepData) const {
    keepData = true;
    for (const auto& f : faults_) {
        if (f.status) {
            keepData = platform::StartsWithTextNoCase(*f.status, "OK");
            return *f.status;
        }
    }
    return std::string(status);
}

void SimContext::ReplyStatus(std::string_view status) {
    bool keep = true;
    Write(StatusBytes(ApplyStatusOverride(status, keep)));
}

void SimContext::ReplyData(std::string_view data, std::string_view status) {
    bool keep = true;
    std::string s = ApplyStatusOverride(status, keep);
    std::string out = StatusBytes(s);
    // With an error override only the status line goes out, as a real refusal would look.
    if (keep) out += DataPartBytes(data);
    Write(out);
}

void SimContext::WriteDataPart(std::string_view data) { Write(DataPartBytes(data)); }

bool SimContext::Stopping() const { return dev_.stop_; }

// A sleep cut short by Stop marks the context lost, so every later Write of this request returns
// false at once.
bool SimContext::Sleep(int ms) {
    if (!dev_.SleepMs(ms)) {
        lost_ = true;
        return false;
    }
    return true;
}

// Applies this request's faults to the outgoing bytes; sent_, lfSeen_, junkSent_ and stalled_
// carry across calls, so byte indices count from the first byte of the whole answer.
bool SimContext::Write(std::string_view bytes) {
    if (lost_) return false;
    for (const auto& f : faults_)
        if (f.silence) {
            // Silence still advances sent_ and reports success, so the handler runs on as if the
            // client had been answered.
            sent_ += bytes.size();
            return true;
        }

    std::string out;
    auto flush = [&]() -> bool {
        if (out.empty()) return true;
        bool ok = dev_.WriteMaster(out.data(), out.size());
        out.clear();
        if (!ok) lost_ = true;
        return ok;
    };

    // Junk from every fault goes out once, ahead of the first real byte.
    if (!junkSent_) {
        junkSent_ = true;
        for (const auto& f : faults_) out += f.junk;
    }
    int delay = 0;
    // The slowest per-byte delay among the faults applies to all bytes.
    for (const auto& f : faults_) delay = std::max(delay, f.byteDelayMs);

    for (char ch : bytes) {
        // The index advances even for dropped bytes, so truncateAfter = 4 drops bytes 4 and on of
        // "\r\nOK\r\n", leaving "\r\nOK".
        const std::size_t idx = sent_++;
        bool drop = false;
        for (const auto& f : faults_)
            if (f.truncateAfter >= 0 && idx >= static_cast<std::size_t>(f.truncateAfter)) drop = true;
        if (drop) continue;
        // The second LF of "\r\nOK\r\n" is the one ending the status line; breakFraming swaps it
        // so the client cannot find the line end. Dropped bytes are not counted here.
        if (ch == '\n') {
            ++lfSeen_;
            if (lfSeen_ == 2)
                for (const auto& f : faults_)
                    if (f.breakFraming) ch = static_cast<char>(f.breakByte);
        }
        for (const auto& f : faults_)
            if (f.corruptAt >= 0 && idx == static_cast<std::size_t>(f.corruptAt))
                ch = static_cast<char>(f.corruptWith);
        // A stall happens once per request: the bytes gathered so far are sent, then the device
        // pauses before the stalled byte.
        if (!stalled_) {
            for (const auto& f : faults_) {
                if (f.stallAfter >= 0 && idx == static_cast<std::size_t>(f.stallAfter)) {
                    stalled_ = true;
                    if (!flush() || !Sleep(f.stallMs)) return false;
                    break;
                }
            }
        }
        // With a delay each byte is flushed alone, with the pause before it.
        if (delay > 0) {
            if (!flush() || !Sleep(delay)) return false;
        }
        out += ch;
        if (delay > 0 && !flush()) return false;
    }
    return flush();
}

// Waits only until some input exists, then returns up to max bytes; an empty string means timeout
// or stop.
std::string SimContext::Read(std::size_t max, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (dev_.inbuf_.empty() && !dev_.stop_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        dev_.PullInput(static_cast<int>(left.count()));
    }
    std::size_t n = std::min(max, dev_.inbuf_.size());
    std::string r = dev_.inbuf_.substr(0, n);
    dev_.inbuf_.erase(0, n);
    return r;
}

// All or nothing: on timeout the partial input stays in inbuf_ and out is left untouched.
bool SimContext::ReadExact(std::size_t n, int timeoutMs, std::string& out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (dev_.inbuf_.size() < n && !dev_.stop_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        dev_.PullInput(static_cast<int>(left.count()));
    }
    if (dev_.inbuf_.size() < n) return false;
    out = dev_.inbuf_.substr(0, n);
    dev_.inbuf_.erase(0, n);
    return true;
}

// The returned text includes the terminator; on timeout or stop nothing is consumed.
bool SimContext::ReadUntil(std::string_view terminator, int timeoutMs, std::string& out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto pos = dev_.inbuf_.find(terminator);
        if (pos != std::string::npos) {
            const std::size_t n = pos + terminator.size();
            out = dev_.inbuf_.substr(0, n);
            dev_.inbuf_.erase(0, n);
            return true;
        }
        if (dev_.stop_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        dev_.PullInput(static_cast<int>(left.count()));
    }
}

// ---------------------------------------------------------------- device

SimDevice::SimDevice(SimConfig cfg) : cfg_(std::move(cfg)) { InstallModemCommands(); }

// Stop also closes descriptors and removes the link, so a destroyed device leaves no stale port
// behind.
SimDevice::~SimDevice() { Stop(); }

// Does nothing while running; every failure closes what was opened so far and throws.
void SimDevice::Start() {
    if (running_) return;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        int e = errno;
        ::close(m);
        throw std::runtime_error(std::string("pseudo-terminal setup: ") + std::strerror(e));
    }
    // A non-blocking master lets PullInput drain all pending bytes and lets WriteMaster detect a
    // full buffer instead of blocking.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    // Our own slave fd: the master never sees a hang-up when a client closes,
    // and the line settings (raw mode, the client's speed) persist.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        ::close(m);
        throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(e));
    }
    // Raw at once: otherwise the line discipline echoes and rewrites bytes
    // before a client has set it up. 38400 baud is no speed a client uses,
    // so the device hears nobody until a client sets a speed.
    termios t{};
    // The settings live on the slave side; the speed chosen here is the one LineBaud reports until
    // a client changes it.
    tcgetattr(s, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcsetattr(s, TCSANOW, &t);

    // The pipe's read end sits in every poll, so Stop can wake a thread blocked in PullInput or
    // WriteMaster.
    int p[2];
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
        int e = errno;
        ::close(s);
        ::close(m);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(e));
    }
    master_ = m;
    slave_ = s;
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
    slavePath_ = name;
    // Leftovers from a previous run must not be taken as the first request of this one.
    inbuf_.clear();
    frameSince_.reset();
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { ServiceLoop(); });
}

// Safe to call more than once: the descriptor loop and the resets run even when the thread is not
// running.
void SimDevice::Stop() {
    if (running_) {
        stop_ = true;
        if (wakeWrite_ >= 0) {
            char c = 1;
            // Wakes a poll blocked on the master so the thread sees stop_ without waiting out its
            // timeout.
            [[maybe_unused]] auto r = ::write(wakeWrite_, &c, 1);
        }
        {
            // Taking and releasing sleepMu_ before notifying stops a SleepMs that has just checked
            // stop_ from missing the notification and sleeping its full time.
            std::lock_guard lk(sleepMu_);
        }
        sleepCv_.notify_all();
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }
    for (int* fd : {&master_, &slave_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    loggedIn_ = false;
    busyPings_ = 0;
    busyUntilMs_ = 0;
    // Modules are gathered under the lock but their OnStop runs outside it, so OnStop may call
    // back into the device without deadlocking on cfgMu_.
    std::vector<SimModule*> mods;
    {
        std::lock_guard lk(cfgMu_);
        for (auto& [_, m] : modules_) mods.push_back(m.get());
    }
    for (SimModule* m : mods) m->OnStop();
    RemoveLink();
}

// Needs a started device; the name must be a single path element, so "..", "." or anything with
// '/' is refused.
void SimDevice::RegisterInPortsFolder(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    if (slavePath_.empty()) throw std::runtime_error("simulator not started");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw std::runtime_error("invalid port name: " + name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + folder + ": " + ec.message());
    fs::path link = fs::path(folder) / name;
    // Replace only a stale link of ours or anyone's; never a real file.
    auto st = fs::symlink_status(link, ec);
    // A failed status query (for example, no such file) skips this block and the link is simply
    // created.
    if (!ec && fs::exists(st)) {
        if (!fs::is_symlink(st)) throw std::runtime_error(link.string() + " exists and is not a link");
        fs::remove(link, ec);
    }
    fs::create_symlink(slavePath_, link, ec);
    if (ec) throw std::runtime_error("cannot link " + link.string() + ": " + ec.message());
    std::lock_guard lk(cfgMu_);
    link_ = link.string();
}

std::string SimDevice::RegisteredLink() const {
    std::lock_guard lk(cfgMu_);
    return link_;
}

// Swapping under the lock makes the link path be taken once; a path that is no longer a symlink is
// left alone.
void SimDevice::RemoveLink() {
    std::string link;
    {
        std::lock_guard lk(cfgMu_);
        link.swap(link_);
    }
    if (link.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
        std::filesystem::remove(link, ec);
}

// ---- configuration

std::string SimDevice::TypeName() const {
    std::lock_guard lk(cfgMu_);
    return cfg_.type;
}
void SimDevice::SetType(const std::string& type) {
    std::lock_guard lk(cfgMu_);
    cfg_.type = type;
}
// Unknown type names give 0, which has no binary part and no frame number.
int SimDevice::TypeNumber() const {
    const std::string t = TypeName();
    if (t == "ECR") return 1;
    if (t == "FPR" || t == "FPR8") return 2;
    if (t == "FUVAS") return 5;
    if (t == "ETR") return 6;
    if (t == "FTR") return 7;
    return 0;
}
bool SimDevice::HasBinaryPart() const {
    int n = TypeNumber();
    return n == 1 || n == 2;
}
// Only FPR and FPR8 frames carry the frame number, which shifts the command byte from index 3 to
// 4.
bool SimDevice::FramesHaveFrameNo() const { return TypeNumber() == 2; }
int SimDevice::Baud() const {
    std::lock_guard lk(cfgMu_);
    return cfg_.baud;
}
void SimDevice::SetBaud(int baud) {
    std::lock_guard lk(cfgMu_);
    cfg_.baud = baud;
}
void SimDevice::SetPassword(const std::string& password) {
    std::lock_guard lk(cfgMu_);
    cfg_.password = password;
}
std::optional<std::string> SimDevice::Info(const std::string& key) const {
    std::lock_guard lk(cfgMu_);
    for (const auto& [name, value] : cfg_.info)
        if (platform::SameTextNoCase(name, key)) return value;
    return std::nullopt;
}
void SimDevice::SetInfo(const std::string& key, const std::string& value) {
    std::lock_guard lk(cfgMu_);
    cfg_.SetInfo(key, value);
}
void SimDevice::EraseInfo(const std::string& key) {
    std::lock_guard lk(cfgMu_);
    EraseInfoKey(cfg_.info, key);
}
std::string SimDevice::Version() const {
    std::lock_guard lk(cfgMu_);
    return cfg_.version;
}
void SimDevice::SetVersion(const std::string& v) {
    std::lock_guard lk(cfgMu_);
    cfg_.version = v;
}
std::uint8_t SimDevice::LogicalNumber() const {
    std::lock_guard lk(cfgMu_);
    return cfg_.logicalNumber;
}
SimConfig SimDevice::Config() const {
    std::lock_guard lk(cfgMu_);
    return cfg_;
}

// An absolute deadline: a later call replaces an earlier one, even with a shorter time.
void SimDevice::SetBusyFor(int ms) { busyUntilMs_ = NowMs() + ms; }
// Busy while either the ping counter is positive or the deadline lies ahead.
bool SimDevice::Busy() const { return busyPings_ > 0 || NowMs() < busyUntilMs_; }

// ---- handlers

void SimDevice::RegisterText(const std::string& prefix, TextHandler fn) {
    std::lock_guard lk(cfgMu_);
    const std::string key = platform::UpperAscii(prefix);
    handlers_[key] = std::move(fn);
    handlerPrefix_[key] = prefix;
}

void SimDevice::SetFrameModule(FrameModule m) {
    std::lock_guard lk(cfgMu_);
    frame_ = std::move(m);
}

// ---- faults

int SimDevice::AddFault(SimFault f) {
    std::lock_guard lk(faultMu_);
    int id = nextFault_++;
    faults_[id] = std::move(f);
    return id;
}
void SimDevice::RemoveFault(int id) {
    std::lock_guard lk(faultMu_);
    faults_.erase(id);
}
void SimDevice::ClearFaults() {
    std::lock_guard lk(faultMu_);
    faults_.clear();
}

// Takes the faults that apply to one request and uses up one count of each; count 0 never applies,
// a negative count applies to every request, and count 2 applies to two requests and is then
// erased.
std::vector<SimFault> SimDevice::TakeFaults(bool frame, const std::string& cmd) {
    std::vector<SimFault> r;
    const std::size_t cmdAt = FramesHaveFrameNo() ? 4 : 3;
    std::lock_guard lk(faultMu_);
    for (auto it = faults_.begin(); it != faults_.end();) {
        SimFault& f = it->second;
        bool match;
        if (frame) {
            // A frame fault must not target text only, must have no text prefix, and either names
            // no command or names the byte at cmdAt.
            match = f.target != SimFault::Target::Text && f.prefix.empty() &&
                    (f.frameCmd < 0 ||
                     (cmd.size() > cmdAt && static_cast<unsigned char>(cmd[cmdAt]) == f.frameCmd));
        } else {
            // A text fault must not target frames only and names no frame command; an empty prefix
            // matches every text request.
            match = f.target != SimFault::Target::Frame && f.frameCmd < 0 &&
                    platform::StartsWithTextNoCase(cmd, f.prefix);
        }
        if (match && f.count != 0) {
            r.push_back(f);
            if (f.count > 0 && --f.count == 0) {
                it = faults_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return r;
}

// ---- recording

void SimDevice::Record(SimRequest r) {
    std::function<void(const SimRequest&)> obs;
    {
        std::lock_guard lk(recMu_);
        requests_.push_back(r);
        obs = observer_;
    }
    recCv_.notify_all();
    if (obs) obs(r);
}

std::vector<SimRequest> SimDevice::Requests() const {
    std::lock_guard lk(recMu_);
    return requests_;
}

std::vector<std::string> SimDevice::HeardCommands() const {
    std::lock_guard lk(recMu_);
    std::vector<std::string> r;
    for (const auto& q : requests_)
        if (q.kind == SimRequest::Kind::Text && q.heard) r.push_back(q.bytes);
    return r;
}

void SimDevice::ClearRequests() {
    std::lock_guard lk(recMu_);
    requests_.clear();
}

// Checks requests already recorded before waiting, so one that arrived earlier is found at once;
// the first match in record order is returned, nullopt on timeout.
std::optional<SimRequest> SimDevice::WaitForRequest(
    const std::function<bool(const SimRequest&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lk(recMu_);
    std::optional<SimRequest> found;
    recCv_.wait_for(lk, timeout, [&] {
        for (const auto& q : requests_)
            if (pred(q)) {
                found = q;
                return true;
            }
        return false;
    });
    return found;
}

void SimDevice::SetRequestObserver(std::function<void(const SimRequest&)> fn) {
    std::lock_guard lk(recMu_);
    observer_ = std::move(fn);
}

// ---- service thread

int SimDevice::LineBaud() const {
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return 0;
    return SpeedToBaud(cfgetospeed(&t));
}

// Returns early when Stop wakes it, and false whenever the device is stopping.
bool SimDevice::SleepMs(int ms) {
    if (ms <= 0) return !stop_;
    std::unique_lock lk(sleepMu_);
    sleepCv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
    return !stop_;
}

bool SimDevice::PullInput(int timeoutMs) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // A negative timeout would make poll wait without end, so it is clamped to 0.
    int r = ::poll(p, 2, std::max(timeoutMs, 0));
    if (r <= 0 || stop_) return false;
    if (!(p[0].revents & POLLIN)) {
        // No client line at all (should not happen while we hold the slave):
        // don't spin.
        if (p[0].revents & (POLLHUP | POLLERR)) SleepMs(std::min(timeoutMs, 20));
        return false;
    }
    bool got = false;
    char buf[4096];
    // Reads until the non-blocking master has nothing left, so one call takes a whole burst.
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            inbuf_.append(buf, static_cast<std::size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // lastRx_ drives the stale-input rule in ServiceLoop.
    if (got) lastRx_ = Clock::now();
    return got;
}

// Retries while the master buffer is full, polling 50 ms at a time; gives up after 5000 ms without
// progress or on stop, and the wake pipe ends each poll early on Stop.
bool SimDevice::WriteMaster(const char* p, std::size_t n) {
    auto lastProgress = Clock::now();
    while (n > 0) {
        if (stop_) return false;
        ssize_t w = ::write(master_, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            lastProgress = Clock::now();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (Clock::now() - lastProgress > std::chrono::milliseconds(kWriteStallMs)) return false;
        pollfd pf[2] = {{master_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        ::poll(pf, 2, 50);
    }
    return true;
}

// Polls every 20 ms while a frame is half-assembled so the 300 ms assembly limit is checked
// promptly; ProcessInput also runs with no new bytes so that limit can expire.
void SimDevice::ServiceLoop() {
    while (!stop_) {
        // An unfinished request followed by silence is noise, not the start
        // of the next request.
        if (!inbuf_.empty() && Clock::now() - lastRx_ > kStaleInput) inbuf_.clear();
        const bool got = PullInput(frameSince_ ? 20 : 100);
        if (got || frameSince_) ProcessInput();
    }
}

// Scans inbuf_ from the front: 0xAA starts a frame, CR LF starts a text request, and any other
// leading byte is discarded.
void SimDevice::ProcessInput() {
    while (!inbuf_.empty() && !stop_) {
        const unsigned char c = static_cast<unsigned char>(inbuf_[0]);
        if (c == 0xAA) {
            std::optional<FrameModule> fm;
            {
                std::lock_guard lk(cfgMu_);
                fm = frame_;
            }
            if (!fm || !HasBinaryPart() || !fm->Measure) {
                // Nobody here speaks frames: the whole burst is noise.
                frameSince_.reset();
                inbuf_.clear();
                return;
            }
            // Measure returns the frame length, 0 when more bytes are needed, or a negative value
            // when this is not a frame.
            long n = fm->Measure(inbuf_);
            if (n == 0) {  // wait for more, but not for ever
                if (!frameSince_) frameSince_ = Clock::now();
                if (Clock::now() - *frameSince_ < kFrameAssembly) return;
                n = -1;
            }
            frameSince_.reset();
            // A bad or too long length drops only the 0xAA byte, so a real request hidden behind
            // it is still found.
            if (n < 0 || static_cast<std::size_t>(n) > inbuf_.size()) {
                inbuf_.erase(0, 1);
                continue;
            }
            std::string frame = inbuf_.substr(0, static_cast<std::size_t>(n));
            inbuf_.erase(0, static_cast<std::size_t>(n));
            DispatchFrame(std::move(frame));
            continue;
        }
        if (c != '\r') {
            inbuf_.erase(0, 1);
            continue;
        }
        // A lone CR at the end may still be followed by LF, so wait for more.
        if (inbuf_.size() < 2) return;
        if (inbuf_[1] != '\n') {
            inbuf_.erase(0, 1);
            continue;
        }
        // Searching from index 2 lets the empty ping "\r\n\r\n" give end 2 and an empty command;
        // "\r\nVER\r\n" gives end 5 and "VER".
        auto end = inbuf_.find("\r\n", 2);
        if (end == std::string::npos) {
            if (inbuf_.size() > kMaxRequest) inbuf_.clear();
            return;
        }
        std::string cmd = inbuf_.substr(2, end - 2);
        inbuf_.erase(0, end + 2);
        DispatchText(std::move(cmd));
    }
}

// Every request is recorded, heard or not; only heard ones get an answer.
void SimDevice::DispatchText(std::string cmd) {
    SimRequest rec;
    rec.kind = SimRequest::Kind::Text;
    // The password is never recorded or shown.
    rec.bytes = platform::StartsWithTextNoCase(cmd, "LOGIN ") ? "LOGIN ***" : cmd;
    rec.at = Clock::now();
    rec.baud = LineBaud();
    rec.heard = rec.baud == Baud() && !dropped_;
    Record(rec);
    if (!rec.heard) return;

    TextHandler fn;
    std::size_t prefixLen = 0;
    std::string password;
    {
        std::lock_guard lk(cfgMu_);
        password = cfg_.password;
        const std::string up = platform::UpperAscii(cmd);
        // Longest prefix wins; the ping (empty command) matches only "".
        for (const auto& [key, h] : handlers_) {
            // The empty key serves only the empty ping, and a non-empty command never matches the
            // empty key.
            if (key.empty() != cmd.empty()) continue;
            // Longest prefix wins: with "GET" and "GET ZREGS" registered, "get zregs" picks the
            // second and prefixLen is 9.
            if (up.compare(0, key.size(), key) == 0 && up.size() >= key.size() &&
                (!fn || key.size() >= prefixLen)) {
                fn = h;
                prefixLen = key.size();
            }
        }
    }

    // Faults are taken before the password check, so a refused request still uses up their counts.
    SimContext ctx(*this, false, cmd, prefixLen, TakeFaults(false, cmd));
    // Before login every command except LOGIN, unknown ones included, gets only the password
    // prompt.
    if (!password.empty() && !loggedIn_ && !platform::StartsWithTextNoCase(cmd, "LOGIN ")) {
        ctx.ReplyStatus("Enter password!");
        return;
    }
    if (!fn) {
        ctx.ReplyStatus("ERROR 1: Unknown command");
        return;
    }
    // A handler that throws still answers, so the client sees an error instead of a timeout.
    try {
        fn(ctx);
    } catch (const std::exception&) {
        ctx.ReplyStatus("ERROR 99: Internal error");
    }
}

// Records the complete frame; with no Handle in the frame module the device stays silent.
void SimDevice::DispatchFrame(std::string frame) {
    SimRequest rec;
    rec.kind = SimRequest::Kind::Frame;
    rec.bytes = frame;
    rec.at = Clock::now();
    rec.baud = LineBaud();
    rec.heard = rec.baud == Baud() && !dropped_;
    Record(rec);
    if (!rec.heard) return;
    std::optional<FrameModule> fm;
    {
        std::lock_guard lk(cfgMu_);
        fm = frame_;
    }
    if (!fm || !fm->Handle) return;
    SimContext ctx(*this, true, frame, 0, TakeFaults(true, frame));
    try {
        fm->Handle(ctx, frame);
    } catch (const std::exception&) {
        // A module fault: the device stays silent, as a hung fiscal part would.
    }
}

}  // namespace fdsim
