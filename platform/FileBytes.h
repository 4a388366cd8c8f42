#pragma once
// Whole-file reads and replacing writes of raw bytes. Callers word their
// own failure texts, so these report the step that failed and its errno
// instead of throwing.

#include <string>

namespace platform {

struct FileResult {
    enum Step { Done, Open, Read, Create, Write };
    Step failed = Done;
    int err = 0;  // errno of the failed step
    explicit operator bool() const { return failed == Done; }
};

// The whole file as bytes (Open or Read on failure).
FileResult ReadFileBytes(const std::string& path, std::string& bytes);

// Writes bytes as path's new content: into a new file beside it, then put in
// place with one rename, so a failure at any point leaves the old file as it
// was. A replaced file keeps its permissions. Create: no temporary file
// could be made (an empty path is refused here, with ENOENT, rather than
// making one in the working folder); Write: writing, syncing or the rename
// failed, and the temporary file is gone again.
FileResult WriteFileReplacing(const std::string& path, const std::string& bytes);

}  // namespace platform
