/*
 * Wraps POSIX calls: a read loop that collects a whole file, and a replace that writes a uniquely
 * named temporary file, syncs it and renames it over the target.
 */
#include "platform/FileBytes.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Appends to bytes rather than replacing what it already holds; a read interrupted by a signal is
// retried.
FileResult ReadFileBytes(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {FileResult::Open, errno};
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            bytes.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return {FileResult::Read, err};
        }
    }
    ::close(fd);
    return {};
}

FileResult WriteFileReplacing(const std::string& path, const std::string& bytes) {
    if (path.empty()) return {FileResult::Create, ENOENT};
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    int err = 0;
    // O_EXCL makes open fail on an existing name; only that failure moves on to the next name, for
    // up to 100 tries, and the process id with a shared counter keeps names apart.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
        if (fd < 0 && err != EEXIST) break;
    }
    if (fd < 0) return {FileResult::Create, err};

    const auto fail = [&](int e) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return FileResult{FileResult::Write, e};
    };
    struct stat old;
    // Copies only the permission bits of an existing regular file; otherwise the mode is 0666 less
    // the umask.
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of zero bytes sets no errno, so it is reported as EIO.
            return fail(w < 0 ? errno : EIO);
        }
    }
    if (::fsync(fd) != 0) return fail(errno);
    const int rc = ::close(fd);
    // Set to -1 so that fail does not close the descriptor a second time.
    fd = -1;
    if (rc != 0) return fail(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace platform
