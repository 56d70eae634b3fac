#include "ui/picture_clock.h"

#include <algorithm>
#include <cmath>

#include "ui/preview_player.h"

namespace ui {

namespace {

// The source rounds every stamp to whole units and counts a picture that ends within two
// units of a position as ending before it; a position that close to a picture's start falls
// in that picture here too.
constexpr int64_t kStampSlack = 2;

}  // namespace

PictureClock::PictureClock(double rate, int64_t pictureCount, int64_t duration)
    : lastPicture_(std::max<int64_t>(pictureCount - 1, 0)) {
    if (rate > 0.0 && std::isfinite(rate))
        unitsPerPicture_ = kUnitsPerSecond / rate;
    else if (pictureCount > 0 && duration > 0)
        unitsPerPicture_ = double(duration) / double(pictureCount);
}

void PictureClock::AlignTo(int64_t pictureStart) {
    if (unitsPerPicture_ <= 0.0) return;
    // Counted from the clock's start first: how far into its step the picture starts is how
    // far into theirs all the pictures start.
    firstStart_ = 0.0;
    firstStart_ = double(pictureStart) - double(PictureAt(pictureStart)) * unitsPerPicture_;
}

int64_t PictureClock::PictureAt(int64_t position) const {
    if (unitsPerPicture_ <= 0.0) return 0;
    const double fromFirst = double(position + kStampSlack) - firstStart_;
    return std::max<int64_t>(0, int64_t(std::floor(fromFirst / unitsPerPicture_)));
}

int64_t PictureClock::StartOf(int64_t picture) const {
    const double start = firstStart_ + double(std::max<int64_t>(picture, 0)) * unitsPerPicture_;
    return std::max<int64_t>(0, std::llround(start));
}

int64_t PictureClock::LastPositionIn(int64_t picture) const {
    return std::max<int64_t>(0, StartOf(picture + 1) - kStampSlack - 1);
}

}  // namespace ui
