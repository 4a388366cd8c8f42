#pragma once
// Shared pieces of the benchmark programs: the simulated device in a child
// process, CPU clocks, and the process's memory figures.
//
// The device runs in a forked child so that neither its CPU time nor its
// memory (a tape of a million lines weighs tens of megabytes) counts against
// the client side being measured. Fork before any thread exists (before
// benchmark::Initialize and before the QApplication).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicesim/SimDevice.h"
#include "devicesim/SimKlen.h"

namespace bench {

// A date range wide enough for every generated tape.
inline const std::string kAllDates = "2000-01-01T00:00:00 2099-12-31T23:59:59 ";

inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The seconds the same bytes take on the wire at 115200 baud (10 bits a byte).
inline double WireSeconds(double bytes) { return bytes * 10.0 / 115200.0; }

// ---- memory of this process (kB figures from /proc/self/status) ----

inline long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
            long v = 0;
            const char* p = line.c_str() + n + 1;
            while (*p == ' ' || *p == '\t') ++p;
            std::from_chars(p, line.c_str() + line.size(), v);
            return v;
        }
    }
    return -1;
}
inline long RssKb() { return StatusKb("VmRSS"); }
inline long PeakRssKb() { return StatusKb("VmHWM"); }
// Sets the peak resident size back to the current one (Linux 4.0 and later);
// false when the kernel does not allow it.
inline bool ResetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    if (!out) return false;
    out << "5";
    return static_cast<bool>(out.flush());
}

// ---- the simulated device in a child process ----

struct SimSetup {
    std::string type = "ECR";
    std::string version;       // empty: the simulator's default
    int tapeLines = 1'000'000;
    int blockSize = 1000;      // the device's default block size
};

class SimProcess {
public:
    explicit SimProcess(const SimSetup& opts) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            ChildMain(opts, toChild[0], toParent[1]);  // never returns
        }
        close(toChild[0]);
        close(toParent[1]);
        cmd_ = toChild[1];
        ans_ = toParent[0];
        const std::string ready = ReadLine();
        // "R <path> <tape bytes> <lines>"
        char path[256] = {};
        long long bytes = 0;
        long long lines = 0;
        if (std::sscanf(ready.c_str(), "R %255s %lld %lld", path, &bytes, &lines) != 3)
            throw std::runtime_error("the simulator did not start: " + ready);
        path_ = path;
        tapeBytes_ = bytes;
        tapeLines_ = lines;
    }
    ~SimProcess() {
        if (pid_ > 0) {
            Send("Q\n");
            close(cmd_);
            int st = 0;
            waitpid(pid_, &st, 0);
            close(ans_);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Path() const { return path_; }
    // The tape as the device streams it: each line's bytes plus CR LF.
    long long TapeBytes() const { return tapeBytes_; }
    long long TapeLines() const { return tapeLines_; }

    // The child's CPU seconds so far (user + system).
    double CpuSeconds() {
        Send("C\n");
        return std::stod(ReadLine());
    }
    void SetBlockSize(int bytes) {
        Send("B " + std::to_string(bytes) + "\n");
        ReadLine();
    }

private:
    [[noreturn]] static void ChildMain(const SimSetup& opts, int in, int out) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        auto say = [out](const std::string& s) {
            std::size_t done = 0;
            while (done < s.size()) {
                const ssize_t w = write(out, s.data() + done, s.size() - done);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
        };
        try {
            fdsim::SimConfig cfg = fdsim::SimConfig::Defaults(opts.type);
            if (!opts.version.empty()) cfg.version = opts.version;
            fdsim::SimDevice dev(cfg);
            fdsim::InstallStandardModules(dev);
            auto& klen = dev.Module<fdsim::SimKlen>();
            fdsim::KlenTapeOptions ts;
            ts.lines = opts.tapeLines;
            std::vector<fdsim::KlenLine> tape = fdsim::SimKlen::GenerateTape(ts);
            long long bytes = 0;
            for (const auto& l : tape) bytes += static_cast<long long>(l.text.size()) + 2;
            const long long lines = static_cast<long long>(tape.size());
            klen.SetTape(std::move(tape));
            klen.SetBlockSize(opts.blockSize);
            dev.SetInfo("KLEN", klen.InfoKlenText());
            dev.Start();
            say("R " + dev.SlavePath() + " " + std::to_string(bytes) + " " + std::to_string(lines) + "\n");
            std::string line;
            char c = 0;
            for (;;) {
                const ssize_t r = read(in, &c, 1);
                if (r <= 0) break;  // the parent is gone
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                if (line == "Q") break;
                if (line == "C") {
                    rusage ru{};
                    getrusage(RUSAGE_SELF, &ru);
                    const double s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
                    say(std::to_string(s) + "\n");
                } else if (line.rfind("B ", 0) == 0) {
                    klen.SetBlockSize(std::stoi(line.substr(2)));
                    say("ok\n");
                }
                line.clear();
            }
            dev.Stop();
        } catch (const std::exception& e) {
            say(std::string("E ") + e.what() + "\n");
        }
        _exit(0);
    }

    void Send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t w = write(cmd_, s.data() + done, s.size() - done);
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    }
    std::string ReadLine() {
        std::string s;
        char c = 0;
        while (read(ans_, &c, 1) == 1 && c != '\n') s.push_back(c);
        return s;
    }

    pid_t pid_ = -1;
    int cmd_ = -1, ans_ = -1;
    std::string path_;
    long long tapeBytes_ = 0;
    long long tapeLines_ = 0;
};

}  // namespace bench
