// The disc's folders a run writes into, opened once the run has made or found them and held
// until it ends. Every file the run writes, fixes, reads back or removes there is reached
// through the held folder, so a folder renamed, or replaced by a link or by another folder while
// the run goes on, cannot send its bytes or its removals anywhere else.
#pragma once

#include <string>

#include "author/core_routines.h"
#include "core/held_folder.h"

namespace author {

// Makes what is missing of `directory`, its VIDEO_TS and its AUDIO_TS (recording what it made)
// and holds `directory` and VIDEO_TS. `directory` may be a link, as the user named it; VIDEO_TS,
// the run's own, may not. A caller that holds the VIDEO_TS it means (RunOutput::given_video_ts)
// gets a fatal error naming the folder when another one stands there.
void open_output_folders(const std::string& directory);

// How a file or folder of the run is reached: by its name within the held folder that holds it,
// or by the path itself when it lies in neither (a writer exercised on its own holds none).
using OutputEntry = core::FolderEntry;
OutputEntry output_entry(const std::string& path);

// Lists a folder of the run's: the held VIDEO_TS itself when `path` names it.
DirListingPtr list_output_folder(const std::string& path);

// Opens a file the run made earlier, never through a link; -1 with errno set.
int open_output_file(const std::string& path, int flags);

}  // namespace author
