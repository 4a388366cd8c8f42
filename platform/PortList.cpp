#include "platform/PortList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFirstLine(const std::string& path, bool& ok) {
    std::ifstream in(path);
    std::string line;
    ok = static_cast<bool>(in) && static_cast<bool>(std::getline(in, line));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The kernel creates a ttyS node for every possible legacy UART whether the
// chip is there or not. "type" holds the detected UART type, 0 when there is
// no such port; where the driver has no "type" file, a port described by
// firmware resources is taken as real.
bool IsRealLegacyUart(const std::string& sysDir) {
    bool ok = false;
    std::string type = ReadFirstLine(sysDir + "/type", ok);
    if (ok) return !type.empty() && type != "0";
    return Exists(sysDir + "/device/resources");
}

bool IsSerialDeviceName(const std::string& name) {
    return StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") ||
           StartsWith(name, "ttyAMA") || StartsWith(name, "rfcomm");
}

}  // namespace

std::string PortsFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0]) {
            base = home;
        } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
            base = pw->pw_dir;
        }
        base += "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/fdservice/ports/";
}

namespace {
std::mutex g_sysTtyMutex;
std::string g_sysTtyFolder;  // guarded by g_sysTtyMutex; "" is the real one
}  // namespace

std::string SysClassTtyFolder() {
    std::lock_guard<std::mutex> lock(g_sysTtyMutex);
    return g_sysTtyFolder.empty() ? "/sys/class/tty" : g_sysTtyFolder;
}

void SetSysClassTtyFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_sysTtyMutex);
    g_sysTtyFolder = folder;
}

std::vector<PortEntry> ListSerialPorts(std::string* error) {
    return ListSerialPortsIn(SysClassTtyFolder(), error);
}

std::vector<PortEntry> ListSerialPortsIn(const std::string& sysTty, std::string* error) {
    std::vector<PortEntry> ports;
    std::string failure;
    const auto fail = [&](int err) {
        failure = "Cannot read the list of serial ports from " + sysTty + ": " + std::strerror(err) + ".";
    };

    // The devices read before a failure stay in the list.
    if (DIR* dir = ::opendir(sysTty.c_str())) {
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) {
                if (errno != 0) fail(errno);
                break;
            }
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            bool include = IsSerialDeviceName(name);
            if (!include && StartsWith(name, "ttyS")) include = IsRealLegacyUart(sysTty + "/" + name);
            if (include) ports.push_back({name, "/dev/" + name});
        }
        ::closedir(dir);
    } else {
        fail(errno);
    }

    // Virtual ports register themselves as symbolic links in the ports
    // folder; the link itself is opened, so it always leads to the current
    // target. A missing folder just means there are none.
    const std::string folder = PortsFolder();
    if (DIR* pd = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(pd)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ports.push_back({name, path});
        }
        ::closedir(pd);
    }

    std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        if (a.caption != b.caption) return NaturalLess(a.caption, b.caption);
        return a.path < b.path;
    });
    if (error) *error = failure;
    return ports;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    const std::size_t na = a.size(), nb = b.size();
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs as numbers of any length: skip leading zeros,
            // then the longer run is larger, else compare digit by digit.
            std::size_t si = i, sj = j;
            while (si < na && a[si] == '0') ++si;
            while (sj < nb && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < na && isDigit(a[ei])) ++ei;
            while (ej < nb && isDigit(b[ej])) ++ej;
            const std::size_t li = ei - si, lj = ej - sj;
            if (li != lj) return li < lj;
            for (std::size_t k = 0; k < li; ++k)
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k];
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < na || j < nb) return i == na;  // a prefix sorts first
    // Equal apart from leading zeros ("a01" and "a1"): settle it on the plain
    // text so that the order stays strict.
    return a < b;
}

}  // namespace platform
