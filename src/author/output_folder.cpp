/*
 * Creates the run's disc folder with its VIDEO_TS and AUDIO_TS, then holds the disc folder and
 * VIDEO_TS open in the engine's RunOutput with their paths. open_output_folders must run first,
 * because output_entry, list_output_folder and open_output_file look up the held folders and paths
 * it stores. VIDEO_TS and AUDIO_TS are made relative to the held disc descriptor, so they land
 * inside the folder that was opened even if the path is later renamed.
 */
#include "author/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "author/diagnostics.h"
#include "author/model.h"
#include "author/run_output.h"

namespace author {

namespace {

// Single-level folder creation within `parent`; an existing folder is fine.
void make_folder(int parent, const std::string& name, const std::string& path) {
    // mkdirat's 0777 is narrowed by the process umask. Only a folder this call created is
    // recorded, so a failed run removes what it made and nothing that was already there.
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        record_output_directory(path);
    } else if (errno != EEXIST) {
        // EEXIST passes here whatever kind of entry holds the name; any other error ends the run.
        fatal("ERR:  Cannot create directory %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

core::HeldFolder hold_folder(int parent, const std::string& name, const std::string& path,
                             bool follow_link) {
    core::HeldFolder folder = core::HeldFolder::Open(parent, name, follow_link);
    if (!folder.IsOpen()) {
        fatal("ERR:  Cannot open directory %s: %s\n", path.c_str(), std::strerror(errno));
    }
    return folder;
}

}  // namespace

void open_output_folders(const std::string& directory) {
    RunOutput& output = engine().output;
    const std::string video_ts = directory + "/VIDEO_TS";
    // Each path is kept as soon as its folder is held: from then on what the run made there is
    // removed through the folder when the run fails.
    make_folder(AT_FDCWD, directory, directory);
    // The user's directory may be reached through a link, while VIDEO_TS below is held with
    // follow_link false.
    output.disc = hold_folder(AT_FDCWD, directory, directory, true);
    output.disc_path = directory;
    make_folder(output.disc.Fd(), "VIDEO_TS", video_ts);
    output.video_ts = hold_folder(output.disc.Fd(), "VIDEO_TS", video_ts, false);
    output.video_ts_path = video_ts;
    // A negative given_video_ts means the caller holds no VIDEO_TS. Otherwise the folder just held
    // must be the same one the caller holds.
    if (output.given_video_ts >= 0 && !output.video_ts.IsSameAs(output.given_video_ts))
        fatal("ERR:  %s is no longer the directory this run was given: it was replaced\n", video_ts.c_str());
    make_folder(output.disc.Fd(), "AUDIO_TS", directory + "/AUDIO_TS");
}

OutputEntry output_entry(const std::string& path) {
    const RunOutput& output = engine().output;
    // VIDEO_TS is listed before the disc folder that contains it.
    return core::EntryIn(path, {{output.video_ts_path, output.video_ts}, {output.disc_path, output.disc}});
}

DirListingPtr list_output_folder(const std::string& path) {
    const RunOutput& output = engine().output;
    // Only an exact match of the VIDEO_TS path is listed through the held descriptor. Any other
    // path, or any path before the folders are held, is opened by name.
    if (output.video_ts.IsOpen() && path == output.video_ts_path) return opendir_at(output.video_ts.Fd(), ".");
    return opendir(path.c_str());
}

int open_output_file(const std::string& path, int flags) {
    const OutputEntry entry = output_entry(path);
    // O_NOFOLLOW makes the open fail when the final name is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of child processes.
    return ::openat(entry.folder, entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace author
