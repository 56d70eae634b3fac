/*
 * Probes a changed clip's file anew inside a COM init scope and decides whether the old range
 * carries over. A probe error gives Unreadable with the Add report's text. A chosen range that no
 * longer fits gives RangeOutside. Otherwise the fresh record comes back, with the chosen range
 * kept, or for a whole-file clip with the probe's own range.
 */
#include "driver/clip_reread.h"

#include "core/log.h"
#include "platform/com/class_table.h"

namespace driver {

namespace {

bool CoversWholeFile(const reader::ClipRecord& clip) {
    // An exact comparison: an end that differs from the old length by any amount counts as a
    // chosen range.
    return clip.RangeStart == 0.0 && clip.RangeEnd == clip.VideoLength;
}

bool RangeFits(const reader::ClipRecord& range, const reader::ClipRecord& file) {
    // For example, a range of 10 to 40 s fails on a file now 30 s long; an empty or reversed range
    // fails too.
    return range.RangeStart < range.RangeEnd && range.RangeEnd <= file.VideoLength;
}

}  // namespace

Reread RereadClip(const reader::ClipRecord& clip) {
    const platform::com::ScopedComInit com;
    Reread reread;
    const int32_t result = reread.fresh.ReadMediaInfo(clip.Path);
    if (result != 0) {
        reread.outcome = Reread::Outcome::Unreadable;
        reread.failure = reader::ProbeFailureText(clip.Path, result);
        core::LogPrintf("Changed since it was added and no longer readable (%d): %s\n", result,
                        clip.Path.c_str());
        return reread;
    }
    if (!CoversWholeFile(clip)) {
        if (!RangeFits(clip, reread.fresh)) {
            reread.outcome = Reread::Outcome::RangeOutside;
            core::LogPrintf("Changed since it was added, now %.3f s, past its range %.3f to "
                            "%.3f s: %s\n",
                            reread.fresh.VideoLength, clip.RangeStart, clip.RangeEnd,
                            clip.Path.c_str());
            return reread;
        }
        reread.fresh.RangeStart = clip.RangeStart;
        reread.fresh.RangeEnd = clip.RangeEnd;
    }
    core::LogPrintf("Read again, changed since it was added: %s, %.3f s, range %.3f to %.3f s\n",
                    clip.Path.c_str(), reread.fresh.VideoLength, reread.fresh.RangeStart,
                    reread.fresh.RangeEnd);
    return reread;
}

}  // namespace driver
