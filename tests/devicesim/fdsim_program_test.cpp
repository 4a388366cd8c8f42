// The fdsim program as a person runs it: it registers its port in the ports
// folder, serves the device, logs each request without the password, and
// cleans up on SIGINT/SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SimClient.h"
#include "support/TempDir.h"

// The test's own environment, copied into the child with two variables replaced.
extern char** environ;
namespace fs = std::filesystem;

namespace {

const std::string kOk = "\r\nOK\r\n";
// An OK reply followed by a data block: CR LF, the decimal length, CR LF, the bytes; "FTR" gives
// "\r\nOK\r\n\r\n3\r\nFTR".
std::string WithData(const std::string& data) {
    return kOk + "\r\n" + std::to_string(data.size()) + "\r\n" + data;
}

// fdsim in a child process with its stdout and stderr on pipes.
class FdsimProcess {
public:
    FdsimProcess(const std::vector<std::string>& args, const std::string& configHome,
                 const char* envPassword) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // Inherited values of these two variables are dropped so only the test's own values
            // reach the child; a null envPassword leaves FDSIM_PASSWORD unset.
            if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("FDSIM_PASSWORD=", 0) == 0) continue;
            env.push_back(v);
        }
        env.push_back("XDG_CONFIG_HOME=" + configHome);
        if (envPassword) env.push_back(std::string("FDSIM_PASSWORD=") + envPassword);
        std::vector<std::string> argv = {FD_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());

        int out[2], err[2];
        // O_CLOEXEC keeps the pipe ends out of the exec'd program, so once the parent closes its
        // write ends a read sees end of file when the child exits.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // The char* arrays are built before fork, so the child only calls dup2, execve and _exit.
        std::vector<char*> av, ev;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : env) ev.push_back(e.data());
        ev.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            execve(av[0], av.data(), ev.data());
            // Reached only if execve fails; _exit skips the forked copy's destructors and exit
            // handlers.
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // A child never reaped is killed, so a failed assertion leaves no process running.
    ~FdsimProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // Reads stdout until it holds `what` or the time is up; all read so far.
    std::string WaitForOutput(const std::string& what, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stdout_.find(what) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // Stops at the deadline, or when Pump gets nothing within the time left or the pipe
            // reaches end of file.
            if (left.count() <= 0 || !Pump(out_, stdout_, static_cast<int>(left.count()))) break;
        }
        return stdout_;
    }
    // Sends the signal and waits for the exit; returns the exit code (-1 if
    // it did not exit normally).
    int Terminate(int sig) {
        kill(pid_, sig);
        return Wait();
    }
    // Waits up to 10 s for the exit (then kills it, so a test can't hang).
    int Wait() {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 10 ms without blocking, so the deadline can be checked.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
        // After reaping, the destructor must not signal the pid again.
        reaped_ = true;
        // Drains what the child wrote before exiting, until 100 ms pass with no data or the pipe
        // ends.
        while (Pump(out_, stdout_, 100)) {
        }
        while (Pump(err_, stderr_, 100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Stdout() const { return stdout_; }
    const std::string& Stderr() const { return stderr_; }

private:
    // One poll, then one read of up to 4096 bytes; false on timeout, error or end of file.
    static bool Pump(int fd, std::string& into, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_ = -1, err_ = -1;
    std::string stdout_, stderr_;
};

std::string LineValue(const std::string& text, const std::string& head) {
    auto p = text.find(head);
    if (p == std::string::npos) return {};
    p += head.size();
    // With no newline after head, find returns npos and substr takes the rest; "fdsim: port
    // /dev/pts/5\n" gives "/dev/pts/5".
    return text.substr(p, text.find('\n', p) - p);
}

}  // namespace

TEST(FdsimProgram, ServesRegistersLogsWithoutPasswordAndCleansUp) {
    TempDir home;
    FdsimProcess p({"--type", "FTR", "--baud", "19200", "--name", "mydev", "--info",
                    "FDIN=ДТ000001", "--info", "sn=gm000777", "--version", "2.1810.0.1"},
                   home.path(), "s3cr3t");
    const std::string out = p.WaitForOutput("registered as");
    // The child reports the pseudo-terminal it serves on a "fdsim: port " line.
    const std::string port = LineValue(out, "fdsim: port ");
    ASSERT_FALSE(port.empty()) << out << p.Stderr();
    // The default ports folder is fdservice/ports under XDG_CONFIG_HOME, and --name names the
    // link.
    const std::string link = home.path() + "/fdservice/ports/mydev";
    ASSERT_TRUE(fs::is_symlink(link)) << out;
    EXPECT_EQ(fs::read_symlink(link).string(), port);
    EXPECT_NE(out.find("mydev"), std::string::npos);

    {
        // The client opens the registered link at the baud rate given with --baud.
        SimClient c(link, 19200);
        // An empty command is a bare CR LF; before login it draws the password prompt and is
        // logged as "(ping)".
        EXPECT_EQ(c.Ask(""), "\r\nEnter password!\r\n");
        EXPECT_EQ(c.Ask("LOGIN s3cr3t"), kOk + "\r\n0\r\n");
        EXPECT_EQ(c.Ask("INFO TYPE"), WithData("FTR"));
        // Text given on the command line in UTF-8 goes out in Windows-1251.
        EXPECT_EQ(c.Ask("INFO FDIN"), WithData("\xC4\xD2" "000001"));
        // A key typed in lower case replaces the default of the same key.
        EXPECT_EQ(c.Ask("INFO SN"), WithData("gm000777"));
        EXPECT_EQ(c.Ask("VER"), WithData("2.1810.0.1"));
    }
    // Waits until the log shows the last request, so the output is complete before the child is
    // signalled.
    p.WaitForOutput("VER", 5000);

    EXPECT_EQ(p.Terminate(SIGTERM), 0) << p.Stderr();
    // symlink_status makes a dangling link still count as existing, so this checks the link itself
    // was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    const std::string log = p.Stdout();
    EXPECT_NE(log.find("LOGIN ***"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO FDIN"), std::string::npos) << log;
    EXPECT_NE(log.find("(ping)"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(p.Stderr().find("s3cr3t"), std::string::npos);
}

TEST(FdsimProgram, PasswordFromFileAndSigint) {
    TempDir home;
    const std::string pwFile = home.path() + "/pw";
    { std::ofstream(pwFile) << "filepw\n"; }
    // The file wins over the environment.
    FdsimProcess p({"--password-file", pwFile, "--ports-folder", home.path() + "/p"}, home.path(),
                   "envpw");
    const std::string out = p.WaitForOutput("registered as");
    // Without --name the link is called fdsim, inside the folder given by --ports-folder.
    const std::string link = home.path() + "/p/fdsim";
    ASSERT_TRUE(fs::is_symlink(link)) << out << p.Stderr();
    {
        SimClient c(link, 115200);
        // The environment password is refused because the file's password takes its place.
        EXPECT_EQ(c.Ask("LOGIN envpw").substr(0, 7), "\r\nERROR");
        EXPECT_EQ(c.Ask("LOGIN filepw"), kOk + "\r\n0\r\n");
        // With no --type the device reports ECR.
        EXPECT_EQ(c.Ask("INFO TYPE"), WithData("ECR"));
    }
    EXPECT_EQ(p.Terminate(SIGINT), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(p.Stdout().find("filepw"), std::string::npos);
    EXPECT_EQ(p.Stdout().find("envpw"), std::string::npos);
}

TEST(FdsimProgram, RefusesBadOptionsWithoutStarting) {
    TempDir home;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--password", "x"}, "FDSIM_PASSWORD"},
        {{"--baud", "4800"}, "9600"},
        {{"--baud", "115200x"}, "9600"},
        {{"--name", "../x"}, "name"},
        {{"--info", "NOVALUE"}, "KEY=VALUE"},
        {{"--bogus"}, "unknown option"},
        {{"--type"}, "needs a value"},
    };
    for (const auto& k : cases) {
        // No password in the environment; each case must fail on its options alone.
        FdsimProcess p(k.args, home.path(), nullptr);
        EXPECT_EQ(p.Wait(), 2) << k.args[0];
        EXPECT_NE(p.Stderr().find(k.message), std::string::npos) << k.args[0] << ": " << p.Stderr();
        // A refused start must not leave a registered link behind.
        EXPECT_FALSE(fs::exists(home.path() + "/fdservice/ports/fdsim")) << k.args[0];
    }
}
