#pragma once
// The simulated device's files: values kept under a path and a key, reached
// with three modem commands.
//
//   "LIST " path       OK and a data part: one line per entry, CR LF between
//                      them (see Listing below)
//   "GET " path key    OK and the value as the data part; "ERROR 2: ..." when
//                      there is no such value, except for a place of a record
//                      base (see Record bases below)
//   "PUT " path key    status "OK", then the client sends CR LF, the value's
//                      length in decimal, CR LF and the value bytes; the
//                      device answers with CR LF "OK" CR LF once it has stored
//                      the value (or CR LF "ERROR ..." CR LF)
//
// Values the device keeps twice live under the keys "1" + key and "2" + key
// (two banks); the module treats them as two ordinary keys, so either bank
// can be preloaded, left out or refused on its own.
//
// Listing: an explicit listing set for the exact path is answered as it is.
// Otherwise "LIST " base "/" n lists the keys of file base from the number n
// on, and "LIST " base or base "/" all its keys; each line is "/" + key, a
// blank and the value's size in bytes, at most kListPage lines.
//
// Record bases: the article base "/sd0/db0" has the places 1 to 29999 and
// the customer base "/sd0/db2" the places 1 to 40000. Every place exists on
// the device whether it is used or not: a GET of a place that holds no
// record answers OK with an empty value (a vacant record), as a GET of a
// vacant department or cashier does. The listing names only the places in
// use.
//
// A PUT to base + text + "/" for an indexed file base (by default "/sd0/db0"
// and "/sd0/db2", where the device files its articles by bar code and its
// customers by company identifier) stores the value under base; the request
// record keeps the path as sent.
//
// Paths, keys and values are raw bytes (Windows-1251).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devicesim/SimDevice.h"

namespace fdsim {

// One device-file request as the module received it.
struct FileRequest {
    enum class Verb { List, Get, Put };
    Verb verb = Verb::Get;
    std::string path;
    std::string key;
    // PUT: the length line and the value bytes as far as they came.
    std::string lengthLine;
    std::string value;
    // GET and LIST: answered "OK"; PUT: the value was stored.
    bool completed = false;
};

// A fault of the PUT exchange. Faults of the command's own status line come
// from this module too (refuse), since the module must know not to wait for
// a value that will not follow.
struct FilePutFault {
    std::string path;               // exact path; "" = any
    std::string keyPrefix;          // keys starting with it; "" = any
    int count = -1;                 // matching PUTs it applies to; -1 = until removed

    std::optional<std::string> refuse;  // status line instead of "OK"; no value is taken
    std::optional<std::string> answer;  // line after the value instead of "OK" (nothing stored)
    bool silent = false;                // no answer after the value (nothing stored)
    int answerDelayMs = 0;              // pause after the value before the answer
    std::string lead;                   // bytes sent before the answer's opening CR
    int leadDelayMs = 0;                // pause after those bytes
    bool breakLf = false;               // the LF after the opening CR becomes 'A'
};

class SimFiles : public SimModule {
public:
    static constexpr std::size_t kListPage = 50;
    // Longest value a PUT may announce; a longer one is refused.
    static constexpr std::size_t kMaxValue = 1 << 20;
    static constexpr std::string_view kNoSuchValue = "ERROR 2: No such file or key";
    static constexpr std::string_view kBadLength = "ERROR 3: Invalid data length";
    static constexpr std::string_view kNoData = "ERROR 4: Data timeout";

    explicit SimFiles(SimDevice& dev);

    // ---- contents (thread-safe) ----
    void SetValue(const std::string& path, const std::string& key, const std::string& value);
    // Both banks: "1" + key and "2" + key.
    void SetValue2(const std::string& path, const std::string& key, const std::string& value);
    void EraseValue(const std::string& path, const std::string& key);
    std::optional<std::string> Value(const std::string& path, const std::string& key) const;
    // Every key of a file, in order.
    std::vector<std::string> Keys(const std::string& path) const;
    void SetListing(const std::string& path, const std::string& text);
    void SetIndexedFile(const std::string& base);
    void Clear();  // values and listings

    // ---- faults (thread-safe) ----
    int AddPutFault(FilePutFault f);
    void RemovePutFault(int id);
    void ClearPutFaults();

    // ---- recording (thread-safe) ----
    std::vector<FileRequest> Received() const;
    // "LIST path", "GET path key" or "PUT path key=value", in order.
    std::vector<std::string> ReceivedText() const;
    void ClearReceived();

private:
    friend SimFiles& InstallFilesModule(SimDevice& dev);
    void HandleList(SimContext& ctx);
    void HandleGet(SimContext& ctx);
    void HandlePut(SimContext& ctx);
    std::string ListText(const std::string& path) const;
    std::string StorePath(const std::string& path) const;
    // True when key names a place of the record base path.
    static bool IsRecordPlace(const std::string& path, const std::string& key);
    std::optional<FilePutFault> TakePutFault(const std::string& path, const std::string& key);
    void Record(FileRequest r);

    SimDevice& dev_;
    mutable std::mutex mu_;
    std::map<std::string, std::map<std::string, std::string>> files_;
    std::map<std::string, std::string> listings_;
    std::set<std::string> indexed_{"/sd0/db0", "/sd0/db2"};
    std::map<int, FilePutFault> putFaults_;
    int nextFault_ = 1;
    std::vector<FileRequest> received_;
};

// Registers the module and its three commands on the device.
SimFiles& InstallFilesModule(SimDevice& dev);

}  // namespace fdsim
