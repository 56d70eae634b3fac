/*
 * Creates output files fresh by name. An existing entry is examined without following links and
 * refused unless it is a regular file; otherwise it is unlinked, and the name is then created
 * exclusively with O_NOFOLLOW. The stream forms wrap that descriptor with fdopen. FileFailure
 * reads errno, so it must be called before anything else changes errno.
 */
#include "core/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

namespace {

// The errno a name of this kind is refused with; 0 for a regular file, which may be replaced.
int RefusalFor(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    if (S_ISLNK(mode)) return ELOOP;  // what an open that does not follow links says
    if (S_ISDIR(mode)) return EISDIR;
    return EEXIST;
}

}  // namespace

int CreateNewFile(const std::string& path) { return CreateNewFile(AT_FDCWD, path); }

int CreateNewFile(int folder, const std::string& name) {
    struct stat entry;
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const int refusal = RefusalFor(entry.st_mode); refusal != 0) {
            errno = refusal;
            return -1;
        }
        // ENOENT means the file went away meanwhile, which is fine; O_EXCL below still refuses a
        // name that reappears.
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    } else if (errno != ENOENT) {
        return -1;
    }
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
}

std::FILE* CreateNewStream(const std::string& path) { return CreateNewStream(AT_FDCWD, path); }

std::FILE* CreateNewStream(int folder, const std::string& name) {
    return StreamOf(CreateNewFile(folder, name), "wb");
}

std::FILE* StreamOf(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        // close may change errno, so fdopen's reason is saved and restored.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::string FileFailure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace core
