/*
 * Keeps the engine's RunOutput lists of the files, VOB pieces and directories a run made, and
 * removes them when the run fails. Files and directories are stored as plain paths. At use,
 * output_entry turns each path into a name within a held output folder, so removal follows the
 * held folder and not the path. Pieces are keyed by path and identified by device and inode, so a
 * reopened piece can be checked against the file this run created.
 */
#include "author/run_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "author/diagnostics.h"
#include "author/model.h"
#include "author/output_folder.h"

namespace author {

void record_output_file(const std::string& path) { engine().output.files.push_back(path); }

namespace {

std::pair<uint64_t, uint64_t> identity_of(int fd) {
    struct stat status;
    // A failed fstat yields {0, 0}, which compares equal only to another failed lookup.
    if (::fstat(fd, &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

}  // namespace

void record_piece(const std::string& path, int fd) { engine().output.pieces[path] = identity_of(fd); }

bool is_recorded_piece(const std::string& path, int fd) {
    const auto& pieces = engine().output.pieces;
    const auto piece = pieces.find(path);
    // A path never recorded counts as the run's own; a recorded one must match both device and
    // inode.
    return piece == pieces.end() || piece->second == identity_of(fd);
}

void record_output_directory(const std::string& path) { engine().output.directories.push_back(path); }

std::vector<std::string> present_output_files() {
    std::vector<std::string> present;
    for (const std::string& file : engine().output.files) {
        const OutputEntry entry = output_entry(file);
        struct stat status;
        // AT_SYMLINK_NOFOLLOW stats a link itself, so a link under the name counts as present.
        // Missing names and directories are dropped.
        if (::fstatat(entry.folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(status.st_mode))
            continue;
        // A duplicate keeps its first position. The search is linear, so the cost grows with the
        // square of the list.
        if (std::find(present.begin(), present.end(), file) == present.end()) present.push_back(file);
    }
    return present;
}

void remove_run_output() {
    RunOutput& output = engine().output;
    std::vector<std::string> files_left, directories_left;
    for (const std::string& file : output.files) {
        const OutputEntry entry = output_entry(file);
        // ENOENT means the file is already gone, and EISDIR means a directory stands under the
        // name; neither is kept.
        if (::unlinkat(entry.folder, entry.name.c_str(), 0) == 0 || errno == ENOENT || errno == EISDIR) continue;
        emit("WARN: Cannot remove %s of the failed run: %s\n", file.c_str(), std::strerror(errno));
        files_left.push_back(file);
    }
    // Children before parents; a directory that holds what an earlier run made stays.
    for (auto directory = output.directories.rbegin(); directory != output.directories.rend(); ++directory) {
        const OutputEntry entry = output_entry(*directory);
        if (::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
        // ENOTEMPTY or EEXIST means the directory still holds something, so it is kept without a
        // warning.
        if (errno != ENOTEMPTY && errno != EEXIST)
            emit("WARN: Cannot remove %s of the failed run: %s\n", directory->c_str(), std::strerror(errno));
        // Inserting at the front restores the recorded order, parents first, for a later call.
        directories_left.insert(directories_left.begin(), *directory);
    }
    // Only what could not be removed stays recorded, so a second call retries just those.
    output.files = std::move(files_left);
    output.directories = std::move(directories_left);
}

}  // namespace author
