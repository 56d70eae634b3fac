/*
 * Keeps a folder open by descriptor so later calls reach it whatever its path names. Open refuses
 * a link unless asked to follow one. IsAt and IsSameAs compare device and inode against a path or
 * another descriptor. EntryIn turns a path into a name within a held folder opened at its parent.
 * A moved-from HeldFolder holds -1, so only one object ever closes a given descriptor.
 */
#include "core/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace core {

namespace {

// Two stats name the same file only when both device and inode match, since an inode number alone
// can repeat across file systems.
bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFolder HeldFolder::Open(int parent, const std::string& name, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::openat(parent, name.c_str(), flags);
    // A no-follow directory open can fail with ENOTDIR when a link stands under the name. Only
    // that case is looked into, to tell a link (reported as ELOOP) from an entry that is simply no
    // folder.
    if (fd >= 0 || errno != ENOTDIR || followLink) return HeldFolder(fd);
    struct stat entry;
    const bool link = ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(entry.st_mode);
    errno = link ? ELOOP : ENOTDIR;  // for a link, what creating a file says of one
    return HeldFolder(fd);
}

bool HeldFolder::IsAt(const std::string& path) const {
    struct stat held, named;
    // lstat, not stat: a link now standing at the path fails S_ISDIR, so even a link to the held
    // folder itself does not count as it.
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && SameFile(held, named);
}

bool HeldFolder::IsSameAs(int other) const {
    struct stat held, given;
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::fstat(other, &given) == 0 &&
           SameFile(held, given);
}

FolderEntry EntryIn(const std::string& path, std::initializer_list<HeldPath> held) {
    const size_t slash = path.rfind('/');
    // A path without '/' or ending in '/' has no separate last name, so it is used whole.
    if (slash == std::string::npos || slash + 1 == path.size()) return {AT_FDCWD, path};
    const std::string parent = path.substr(0, slash);
    for (const HeldPath& candidate : held) {
        // The parent must match as text. For example, "/o/DVD/VIDEO_TS/x" against held
        // "/o/DVD/VIDEO_TS" gives name "x". A deeper "/o/DVD/VIDEO_TS/sub/x" has parent ".../sub"
        // and keeps its path.
        if (candidate.folder.IsOpen() && candidate.path == parent) {
            return {candidate.folder.Fd(), path.substr(slash + 1)};
        }
    }
    return {AT_FDCWD, path};
}

}  // namespace core
