// The disc's "DVD" folder and its VIDEO_TS, made or found right before the authoring and held
// open while it runs. The engine is handed the held VIDEO_TS and writes into nothing else; the
// job checks that the paths still name the held folders before each run, after it, and before
// anything the runs wrote is removed, so that a folder swapped for a link or for another folder
// meanwhile fails the job instead of receiving its disc or losing files to its cleanup.
#pragma once

#include <string>
#include <vector>

#include "core/held_folder.h"

namespace driver {

class DiscFolders {
public:
    // Makes what is missing of `dvdFolder` and of its VIDEO_TS (one level each) and holds both;
    // a link in the place of either is refused. Answers "" or the reason, naming the path.
    std::string Open(const std::string& dvdFolder);
    // "" while the paths still name the folders held; else what changed, naming the path.
    std::string Replaced() const;
    // The held VIDEO_TS, for the engine; -1 before Open succeeded.
    int VideoTs() const { return videoTs_.Fd(); }
    // The folders Open made, parents first.
    const std::vector<std::string>& Created() const { return created_; }
    // A file or folder directly in one of the held folders, as a name within it; anything else
    // by its path.
    core::FolderEntry EntryOf(const std::string& path) const {
        return core::EntryIn(path, {{videoTsPath_, videoTs_}, {dvdPath_, dvd_}});
    }

private:
    std::string Hold(int parent, const std::string& name, const std::string& path,
                     core::HeldFolder& folder);

    std::string dvdPath_, videoTsPath_;
    core::HeldFolder dvd_, videoTs_;
    std::vector<std::string> created_;
};

}  // namespace driver
