/*
 * Opens the DVD folder by path, then VIDEO_TS through the open DVD descriptor, so a changed path
 * cannot redirect the second step. Replaced later checks each held folder against its path, DVD
 * first.
 */
#include "driver/disc_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/new_file.h"

namespace driver {

namespace {

constexpr const char* kVideoTsName = "VIDEO_TS";

std::string ReplacedProblem(const std::string& path) {
    return "The folder " + path + " was replaced (by a link or by another folder) while the DVD "
           "was being made; nothing more is written into it or removed from it.";
}

}  // namespace

std::string DiscFolders::Hold(int parent, const std::string& name, const std::string& path,
                              core::HeldFolder& folder) {
    // On EEXIST the existing entry is reused, and HeldFolder::Open then refuses it if it is a
    // link. Only folders made here enter created_, so cleanup never removes one that was already
    // there.
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        created_.push_back(path);
    } else if (errno != EEXIST) {
        return core::FileFailure("Cannot create directory", path);
    }
    folder = core::HeldFolder::Open(parent, name);
    if (folder.IsOpen()) return "";
    return core::FileFailure("Cannot open directory", path);
}

std::string DiscFolders::Open(const std::string& dvdFolder) {
    dvdPath_ = dvdFolder;
    videoTsPath_ = dvdFolder + "/" + kVideoTsName;
    std::string problem = Hold(AT_FDCWD, dvdFolder, dvdPath_, dvd_);
    if (problem.empty()) problem = Hold(dvd_.Fd(), kVideoTsName, videoTsPath_, videoTs_);
    return problem;
}

std::string DiscFolders::Replaced() const {
    if (dvd_.IsOpen() && !dvd_.IsAt(dvdPath_)) return ReplacedProblem(dvdPath_);
    if (videoTs_.IsOpen() && !videoTs_.IsAt(videoTsPath_)) return ReplacedProblem(videoTsPath_);
    return "";
}

}  // namespace driver
