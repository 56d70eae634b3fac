/*
 * Undoes the engine's outputs by name: files first, then folders in reverse order of creation.
 * Every entry is still tried after a failure, while `error` keeps only the first failure's text.
 */
#include "driver/authored_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace driver {

namespace {

void NoteFailure(const std::string& path, std::string& error) {
    // errno must still hold the failed call's reason when this runs; later failures leave the text
    // as it is.
    if (error.empty()) error = path + ": " + std::strerror(errno);
}

// A folder that has gone, holds something, or is no folder (a link in its place) is not the
// runs' to remove.
bool KeptOnPurpose(int error) {
    return error == ENOENT || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR;
}

}  // namespace

std::vector<std::string> RemoveAuthoredFiles(const std::vector<std::string>& files,
                                             const std::vector<std::string>& folders,
                                             std::string& error, const DiscFolders& held) {
    error.clear();
    std::vector<std::string> left;
    for (const std::string& file : files) {
        const core::FolderEntry entry = held.EntryOf(file);
        struct stat status;
        // Looked at without following links: an entry already gone is skipped, a folder under a
        // file's name stays, and a link is unlinked as itself.
        if (::fstatat(entry.folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(status.st_mode)) {
            continue;
        }
        if (::unlinkat(entry.folder, entry.name.c_str(), 0) == 0 || errno == ENOENT) continue;
        NoteFailure(file, error);
        left.push_back(file);
    }
    // Reverse order removes children before parents. With folders {"/o/DVD", "/o/DVD/VIDEO_TS"},
    // VIDEO_TS goes first, so DVD can be empty by its turn.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const core::FolderEntry entry = held.EntryOf(*folder);
        if (::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR) != 0 && !KeptOnPurpose(errno)) {
            NoteFailure(*folder, error);
        }
    }
    return left;
}

}  // namespace driver
