/*
 * Implements the device-file module: one mutex guards a map from path to a key/value map, which
 * the harness setters fill and the LIST, GET and PUT handlers registered by InstallFilesModule
 * read and write. Each handler records a FileRequest for every command that reaches it, whether or
 * not it completes. PUT faults are kept by id and consumed by TakePutFault once per matching PUT,
 * before any status is sent, so a refusal can take the place of the OK. Handlers run on the
 * device's service thread while setters may run elsewhere, so the shared maps are only touched
 * under mu_.
 */
#include "devicesim/SimFiles.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace fdsim {

namespace {

// How long the device waits for each piece of a PUT's value exchange.
constexpr int kHeadWaitMs = 3000;
// HandlePut adds one millisecond per announced byte to this, so a 1000-byte value may take up to
// 6000 ms to arrive.
constexpr int kValueWaitMs = 5000;

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most max; false for anything else.
bool ReadSize(std::string_view s, std::size_t max, std::size_t& n) {
    // Nine digits at most keep the number under one billion; v > max then rejects anything above
    // kMaxValue, e.g. "1048577".
    if (!AllDigits(s) || s.size() > 9) return false;
    std::size_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v > max) return false;
    n = v;
    return true;
}

// "path key": the path up to the first blank, the key after it.
void SplitPathKey(std::string_view args, std::string& path, std::string& key) {
    // With no blank, find returns npos, so path takes all of args and key stays empty; "a b c"
    // gives path "a" and key "b c".
    const std::size_t blank = args.find(' ');
    path = std::string(args.substr(0, blank));
    key = blank == std::string_view::npos ? std::string() : std::string(args.substr(blank + 1));
}

// The record bases and their number of places.
struct RecordBase {
    std::string_view path;
    long places;
};
// The second number is the highest place IsRecordPlace accepts for that base.
constexpr RecordBase kRecordBases[] = {{"/sd0/db0", 29999}, {"/sd0/db2", 40000}};

// Numeric keys in numeric order first, then the others as text.
bool KeyLess(const std::string& a, const std::string& b) {
    // Only keys of at most nine digits count as numbers, so stol stays in range; "2" sorts before
    // "10", and both before "abc".
    const bool na = AllDigits(a) && a.size() <= 9, nb = AllDigits(b) && b.size() <= 9;
    if (na != nb) return na;
    if (na) return std::stol(a) < std::stol(b);
    return a < b;
}

}  // namespace

SimFiles::SimFiles(SimDevice& dev) : dev_(dev) {}

SimFiles& InstallFilesModule(SimDevice& dev) {
    // The handlers capture the module by reference; the device's module map owns it.
    SimFiles& m = dev.AddModule<SimFiles>(dev);
    dev.RegisterText("LIST ", [&m](SimContext& ctx) { m.HandleList(ctx); });
    dev.RegisterText("GET ", [&m](SimContext& ctx) { m.HandleGet(ctx); });
    dev.RegisterText("PUT ", [&m](SimContext& ctx) { m.HandlePut(ctx); });
    return m;
}

// ---- contents

void SimFiles::SetValue(const std::string& path, const std::string& key, const std::string& value) {
    std::lock_guard lk(mu_);
    files_[path][key] = value;
}

void SimFiles::SetValue2(const std::string& path, const std::string& key, const std::string& value) {
    std::lock_guard lk(mu_);
    // Two separate entries, so a later SetValue or EraseValue on one bank leaves the other as it
    // was.
    files_[path]["1" + key] = value;
    files_[path]["2" + key] = value;
}

void SimFiles::EraseValue(const std::string& path, const std::string& key) {
    std::lock_guard lk(mu_);
    auto f = files_.find(path);
    if (f == files_.end()) return;
    f->second.erase(key);
    // An emptied file is dropped, so Value, Keys and ListText see it as absent.
    if (f->second.empty()) files_.erase(f);
}

std::optional<std::string> SimFiles::Value(const std::string& path, const std::string& key) const {
    std::lock_guard lk(mu_);
    auto f = files_.find(path);
    if (f == files_.end()) return std::nullopt;
    auto v = f->second.find(key);
    if (v == f->second.end()) return std::nullopt;
    return v->second;
}

std::vector<std::string> SimFiles::Keys(const std::string& path) const {
    std::lock_guard lk(mu_);
    std::vector<std::string> keys;
    auto f = files_.find(path);
    if (f != files_.end()) {
        for (const auto& [k, _] : f->second) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), KeyLess);
    return keys;
}

void SimFiles::SetListing(const std::string& path, const std::string& text) {
    std::lock_guard lk(mu_);
    listings_[path] = text;
}

void SimFiles::SetIndexedFile(const std::string& base) {
    std::lock_guard lk(mu_);
    indexed_.insert(base);
}

void SimFiles::Clear() {
    std::lock_guard lk(mu_);
    files_.clear();
    // Indexed bases, PUT faults and recorded requests are kept.
    listings_.clear();
}

// ---- faults

int SimFiles::AddPutFault(FilePutFault f) {
    std::lock_guard lk(mu_);
    const int id = nextFault_++;
    putFaults_[id] = std::move(f);
    return id;
}

void SimFiles::RemovePutFault(int id) {
    std::lock_guard lk(mu_);
    putFaults_.erase(id);
}

void SimFiles::ClearPutFaults() {
    std::lock_guard lk(mu_);
    putFaults_.clear();
}

std::optional<FilePutFault> SimFiles::TakePutFault(const std::string& path, const std::string& key) {
    std::lock_guard lk(mu_);
    for (auto it = putFaults_.begin(); it != putFaults_.end(); ++it) {
        FilePutFault& f = it->second;
        // A fault whose count is 0 is skipped. An empty keyPrefix compares equal to the start of
        // any key, so it matches every key.
        if (f.count == 0) continue;
        if (!f.path.empty() && f.path != path) continue;
        if (key.compare(0, f.keyPrefix.size(), f.keyPrefix) != 0) continue;
        FilePutFault taken = f;
        // The copy is made before the decrement; a fault with count 2 serves two PUTs and is then
        // erased. The erase invalidates it, which is fine because the function returns at once.
        if (f.count > 0 && --f.count == 0) putFaults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

// ---- recording

void SimFiles::Record(FileRequest r) {
    std::lock_guard lk(mu_);
    received_.push_back(std::move(r));
}

std::vector<FileRequest> SimFiles::Received() const {
    std::lock_guard lk(mu_);
    return received_;
}

std::vector<std::string> SimFiles::ReceivedText() const {
    std::vector<std::string> out;
    // Received returns a copy taken under the lock, so the lines are built without holding mu_.
    for (const FileRequest& r : Received()) {
        switch (r.verb) {
            case FileRequest::Verb::List: out.push_back("LIST " + r.path); break;
            case FileRequest::Verb::Get: out.push_back("GET " + r.path + " " + r.key); break;
            case FileRequest::Verb::Put: out.push_back("PUT " + r.path + " " + r.key + "=" + r.value); break;
        }
    }
    return out;
}

void SimFiles::ClearReceived() {
    std::lock_guard lk(mu_);
    received_.clear();
}

// ---- the commands

std::string SimFiles::ListText(const std::string& path) const {
    std::lock_guard lk(mu_);
    // An explicit listing for the exact path wins over the stored keys.
    if (auto l = listings_.find(path); l != listings_.end()) return l->second;

    std::string base = path;
    std::optional<long> from;
    const std::size_t slash = path.rfind('/');
    // "/sd0/db0/100" gives base "/sd0/db0" and start 100; "/sd0/db0/" keeps the path, and the loop
    // below trims its slash. A lone "/" is left as it is.
    if (slash != std::string::npos && slash + 1 < path.size() && AllDigits(path.substr(slash + 1)) &&
        path.size() - slash - 1 <= 9) {
        base = path.substr(0, slash);
        from = std::stol(path.substr(slash + 1));
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();

    std::vector<std::pair<std::string, std::size_t>> entries;
    if (auto f = files_.find(base); f != files_.end()) {
        for (const auto& [k, v] : f->second) {
            if (from) {
                // With a start number, text keys and numeric keys below it are skipped.
                if (!AllDigits(k) || k.size() > 9 || std::stol(k) < *from) continue;
            }
            entries.emplace_back(k, v.size());
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
    // The sort comes before the cut, so the page holds the lowest keys: of 60 keys, keys 1 to 50
    // are listed.
    if (entries.size() > kListPage) entries.resize(kListPage);
    std::string text;
    for (const auto& [k, size] : entries) {
        if (!text.empty()) text += "\r\n";
        // A key "12" holding 34 bytes gives the line "/12 34".
        text += "/" + k + " " + std::to_string(size);
    }
    return text;
}

void SimFiles::HandleList(SimContext& ctx) {
    FileRequest r;
    r.verb = FileRequest::Verb::List;
    r.path = std::string(ctx.Args());
    r.completed = true;
    const std::string text = ListText(r.path);
    // A LIST is always completed; an unknown path gives OK with an empty data part.
    Record(r);
    ctx.ReplyData(text);
}

bool SimFiles::IsRecordPlace(const std::string& path, const std::string& key) {
    // A plain decimal number without leading zeros: "017" names no place.
    if (!AllDigits(key) || key.size() > 9 || key[0] == '0') return false;
    // At most nine digits and no leading zero, so n is between 1 and 999999999.
    const long n = std::stol(key);
    for (const RecordBase& b : kRecordBases)
        if (path == b.path) return n <= b.places;
    return false;
}

void SimFiles::HandleGet(SimContext& ctx) {
    FileRequest r;
    r.verb = FileRequest::Verb::Get;
    SplitPathKey(ctx.Args(), r.path, r.key);
    std::optional<std::string> v = Value(r.path, r.key);
    // A stored value, even an empty one, is answered first; the vacant place only covers keys that
    // are absent.
    if (!v && IsRecordPlace(r.path, r.key)) v = std::string();  // a vacant place
    r.completed = v.has_value();
    Record(r);
    if (v) {
        ctx.ReplyData(*v);
    } else {
        ctx.ReplyStatus(kNoSuchValue);
    }
}

std::string SimFiles::StorePath(const std::string& path) const {
    std::lock_guard lk(mu_);
    for (const std::string& base : indexed_) {
        // "/sd0/db0/4820000000000/" is stored under "/sd0/db0"; the path must be longer than base
        // plus one character and end with '/'.
        if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path.back() == '/') {
            return base;
        }
    }
    return path;
}

void SimFiles::HandlePut(SimContext& ctx) {
    FileRequest r;
    r.verb = FileRequest::Verb::Put;
    SplitPathKey(ctx.Args(), r.path, r.key);
    // The fault is taken before any check, so it is used up even by a PUT whose path or key is
    // empty.
    const std::optional<FilePutFault> fault = TakePutFault(r.path, r.key);

    if (fault && fault->refuse) {
        Record(r);
        ctx.ReplyStatus(*fault->refuse);
        return;
    }
    if (r.path.empty() || r.key.empty()) {
        Record(r);
        ctx.ReplyStatus(kNoSuchValue);
        return;
    }
    // Only after this OK does the client send the value, so every earlier exit must not wait for
    // one.
    ctx.ReplyStatus("OK");

    // The value exchange: CR LF, the length line, then the value bytes.
    auto answer = [&ctx](std::string_view line) {
        std::string out = "\r\n";
        out += line;
        out += "\r\n";
        ctx.Write(out);
    };
    std::string crlf;
    // The first piece must be exactly CR LF; anything else ends the exchange with no answer.
    if (!ctx.ReadUntil("\r\n", kHeadWaitMs, crlf) || crlf != "\r\n") {
        Record(r);  // nothing usable followed: no answer, as a device that lost the thread
        return;
    }
    std::string lengthLine;
    if (!ctx.ReadUntil("\r\n", kHeadWaitMs, lengthLine)) {
        Record(r);
        return;
    }
    // A successful ReadUntil includes the terminator, so there are at least two bytes to strip.
    lengthLine.resize(lengthLine.size() - 2);
    r.lengthLine = lengthLine;
    std::size_t n = 0;
    if (!ReadSize(lengthLine, kMaxValue, n)) {
        Record(r);
        answer(kBadLength);
        return;
    }
    // A zero length skips reading and stores an empty value. If the bytes fall short, the record
    // keeps whatever an immediate Read returns.
    if (n > 0 && !ctx.ReadExact(n, kValueWaitMs + static_cast<int>(n), r.value)) {
        r.value = ctx.Read(n, 0);
        Record(r);
        answer(kNoData);
        return;
    }

    if (fault) {
        // Sleep and Write return false once the device stops or the client is gone; the handler
        // then returns without recording.
        if (fault->answerDelayMs > 0 && !ctx.Sleep(fault->answerDelayMs)) return;
        if (!fault->lead.empty()) {
            if (!ctx.Write(fault->lead)) return;
            if (fault->leadDelayMs > 0 && !ctx.Sleep(fault->leadDelayMs)) return;
        }
        if (fault->silent) {
            Record(r);
            return;
        }
        // A replaced answer or broken LF is sent instead of the real answer; nothing is stored and
        // completed stays false.
        if (fault->answer || fault->breakLf) {
            std::string out = "\r";
            out += fault->breakLf ? "A" : "\n";
            out += fault->answer ? *fault->answer : std::string("OK");
            out += "\r\n";
            Record(r);
            ctx.Write(out);
            return;
        }
    }
    // The value is stored under the indexed base, while the record keeps the path as sent.
    const std::string storePath = StorePath(r.path);
    {
        std::lock_guard lk(mu_);
        files_[storePath][r.key] = r.value;
    }
    r.completed = true;
    Record(r);
    answer("OK");
}

}  // namespace fdsim
