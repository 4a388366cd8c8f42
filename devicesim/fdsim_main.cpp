// fdsim: one simulated fiscal device on a pseudo-terminal, registered in the
// ports folder so that the service program lists it like a serial port.
//
// The modem password is read from a file or from FDSIM_PASSWORD, never from
// the command line, which other users of the machine can see.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "devicesim/SimDevice.h"
#include "devicesim/SimProgData.h"
#include "platform/Cp1251.h"
#include "platform/PortList.h"

namespace {

// Printed alone on --help with exit status 0, and after the unknown-option message on standard
// error.
const char kUsage[] =
    "usage: fdsim [--type ECR] [--baud 115200] [--password-file FILE] [--name NAME]\n"
    "             [--ports-folder DIR] [--info KEY=VALUE ...] [--version V]\n"
    "\n"
    "Serves one simulated fiscal device on a pseudo-terminal and links it as NAME\n"
    "(default fdsim) in the ports folder (default $XDG_CONFIG_HOME/fdservice/ports).\n"
    "--type      ECR, FPR, FPR8, FUVAS, ETR, FTR or any other answer to INFO TYPE\n"
    "--baud      9600, 19200 or 115200\n"
    "--info      the answer to INFO KEY, e.g. --info FDIN=DT000001 (repeatable)\n"
    "--version   the answer to VER\n"
    "The modem password, when wanted, comes from --password-file or the\n"
    "environment variable FDSIM_PASSWORD. Stop with Ctrl+C.\n";

// Only the name and portsFolder survive parsing as set here; Parse replaces cfg once the type and
// speed are known, and an empty portsFolder is later resolved to platform::PortsFolder().
struct Options {
    fdsim::SimConfig cfg = fdsim::SimConfig::Defaults();
    std::string name = "fdsim";
    std::string portsFolder;
};

// Exit status 2 marks a usage or option error, distinct from 1, which main returns when the device
// throws.
[[noreturn]] void Fail(const std::string& msg) {
    std::cerr << "fdsim: " << msg << "\n";
    std::exit(2);
}

// The file is read as raw bytes and only trailing CR and LF are stripped, so "abc \r\n" yields
// "abc " with the space kept as part of the password.
std::string ReadPasswordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read the password file " + path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Options are first only collected and then applied after the loop, so their order on the command
// line does not matter. For example, --info before --type still lands in the config built for the
// final type, and the info, version and password values override that type's defaults.
Options Parse(int argc, char** argv) {
    Options o;
    std::string type = "ECR";
    int baud = 115200;
    std::string passwordFile;
    std::vector<std::pair<std::string, std::string>> infos;
    std::string version;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Consumes the next argument by advancing i, so the loop skips the value; an option given
        // last with no value ends the program through Fail.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--type") {
            type = value();
        } else if (a == "--baud") {
            std::string v = value();
            // The whole string must parse, so "115200x" is refused even though its numeric prefix
            // is a valid speed.
            auto r = std::from_chars(v.data(), v.data() + v.size(), baud);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() ||
                (baud != 9600 && baud != 19200 && baud != 115200))
                Fail("the speed must be 9600, 19200 or 115200");
        } else if (a == "--password-file") {
            passwordFile = value();
        } else if (a == "--password") {
            // Refused outright rather than ignored, so a password typed on the command line never
            // reaches the device config.
            Fail("the password is not taken from the command line; use --password-file or "
                 "FDSIM_PASSWORD");
        } else if (a == "--name") {
            o.name = value();
        } else if (a == "--ports-folder") {
            o.portsFolder = value();
        } else if (a == "--info") {
            std::string v = value();
            auto eq = v.find('=');
            // A key is required ("=X" fails), but the value may be empty: "FDIN=" sets an empty
            // answer.
            if (eq == std::string::npos || eq == 0) Fail("--info wants KEY=VALUE");
            infos.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--version") {
            version = value();
        } else {
            Fail("unknown option " + std::string(a) + "\n" + kUsage);
        }
    }
    o.cfg = fdsim::SimConfig::Defaults(type, baud);
    // Text arrives as UTF-8; the device speaks Windows-1251.
    // Keys compare without regard to case: "fdin" replaces the default "FDIN".
    for (auto& [k, v] : infos) o.cfg.SetInfo(k, platform::Utf8ToCp1251(v));
    if (!version.empty()) o.cfg.version = platform::Utf8ToCp1251(version);
    // A password file takes precedence over FDSIM_PASSWORD; with neither given, the password from
    // Defaults stays.
    if (!passwordFile.empty())
        o.cfg.password = platform::Utf8ToCp1251(ReadPasswordFile(passwordFile));
    else if (const char* env = std::getenv("FDSIM_PASSWORD"))
        o.cfg.password = platform::Utf8ToCp1251(env);
    // The name becomes a file name inside the ports folder, so a slash or a dot entry, which would
    // reach outside it, is refused.
    if (o.name.empty() || o.name.find('/') != std::string::npos || o.name == "." || o.name == "..")
        Fail("the name must be a plain file name");
    if (o.portsFolder.empty()) o.portsFolder = platform::PortsFolder();
    return o;
}

// One readable line per request: text as UTF-8 with control bytes shown as
// <XX>, frames as hexadecimal. LOGIN comes in already without its password.
std::string Describe(const fdsim::SimRequest& r) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (r.kind == fdsim::SimRequest::Kind::Frame) {
        out = "frame";
        // Each byte becomes a space and two uppercase hex digits: bytes 0x02 0x1B give "frame 02
        // 1B".
        for (unsigned char c : r.bytes) {
            out += ' ';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    } else if (r.bytes.empty()) {
        out = "(ping)";
    } else {
        std::string safe;
        for (unsigned char c : r.bytes) {
            // Control bytes are escaped before the code-page conversion. ESC (0x1B) shows as
            // "<1B>", while bytes from 0x80 up pass through to Cp1251ToUtf8 as Cyrillic text.
            if (c < 0x20 || c == 0x7F) {
                safe += '<';
                safe += hex[c >> 4];
                safe += hex[c & 15];
                safe += '>';
            } else {
                safe += static_cast<char>(c);
            }
        }
        out = platform::Cp1251ToUtf8(safe);
    }
    if (!r.heard) {
        out += "   [not answered: line at ";
        out += std::to_string(r.baud);
        out += " baud or link dropped]";
    }
    return out;
}

std::string TimeOfDay() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder of the epoch milliseconds gives the fraction of the current second, e.g. 1234
    // ms yields 234, printed as ".234".
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    // localtime_r fills the caller's tm instead of a shared static buffer, so it is safe to use
    // from the observer thread.
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);

    // The signals are taken by sigwait below; block them before any thread
    // starts so that none of them receives one.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // Threads started later inherit this mask, so SIGINT, SIGTERM and SIGHUP stay pending until
    // sigwait takes them in the main thread.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    try {
        // Errors thrown from construction through registration leave the blocking wait unreached
        // and end the program with status 1.
        fdsim::SimDevice dev(o.cfg);
        fdsim::InstallStandardModules(dev);
        // A device served by hand should have programming data to read;
        // the text device types keep theirs in device files.
        if (!dev.HasBinaryPart()) dev.Module<fdsim::SimProgData>().FillDeviceFiles();
        // Every request is written to stdout and flushed at once, so the log stays current when
        // stdout is a pipe or file.
        dev.SetRequestObserver([](const fdsim::SimRequest& r) {
            std::string line = TimeOfDay() + "  > " + Describe(r) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
        dev.Start();
        dev.RegisterInPortsFolder(o.portsFolder, o.name);

        std::printf("fdsim: %s device at %d baud%s\n", platform::Cp1251ToUtf8(o.cfg.type).c_str(),
                    o.cfg.baud, o.cfg.password.empty() ? "" : ", modem password set");
        std::printf("fdsim: port %s\n", dev.SlavePath().c_str());
        std::printf("fdsim: registered as %s (%s)\n", o.name.c_str(), dev.RegisteredLink().c_str());
        std::fflush(stdout);

        int sig = 0;
        // Blocks until one of the three blocked signals arrives; any other signal keeps its
        // default action.
        sigwait(&sigs, &sig);
        dev.Stop();
        // Only SIGINT is named; SIGTERM and SIGHUP both print "signal".
        std::printf("fdsim: stopped (%s), %s removed\n", sig == SIGINT ? "SIGINT" : "signal",
                    o.name.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::cerr << "fdsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
