// Test helper: rewrites a file in place with other bytes of its size and sets its modification
// time back to what it was, as a copy that keeps times does, so only its status-change time
// tells the new file from the old one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// False when the file could not be rewritten. Rewrites until the status-change time differs
// from the one the file had before: the file system's clock may tick coarser than a rewrite.
inline bool RewriteInPlaceKeepingTimes(const std::string& path, char fill) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return false;
    const std::string bytes(std::size_t(before.st_size), fill);
    struct stat after = before;
    while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        const bool timed = ::futimens(fd, times) == 0;
        ::close(fd);
        if (!written || !timed || ::stat(path.c_str(), &after) != 0) return false;
    }
    return after.st_size == before.st_size;
}

}  // namespace testing_support
