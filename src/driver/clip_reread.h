// A listed clip whose file changed since it was added (overwritten, cut short, grown) is read
// again at Start, so that the job neither fails on it after encoding the clips before it nor
// encodes it by what an older file held.
#pragma once

#include <string>

#include "reader/clip_record.h"

namespace driver {

struct Reread {
    enum class Outcome {
        Fresh,         // `fresh` is the new record, the clip's range kept
        Unreadable,    // the file can no longer be probed; `failure` says why
        RangeOutside,  // the clip's range no longer fits the file `fresh` describes
    };
    Outcome outcome = Outcome::Fresh;
    reader::ClipRecord fresh;
    // In the words the Add report uses.
    std::string failure;
};

// Probes the clip's file again. A range that covered the whole old file covers the whole new
// one; any other range is kept only where it still fits, as the user chose it for the old file.
Reread RereadClip(const reader::ClipRecord& clip);

}  // namespace driver
