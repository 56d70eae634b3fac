// Where a clip's pictures lie on the preview graph's clock (100-ns units): which picture a
// position falls in, and where a picture starts. The range dialog goes from picture to
// picture with it, so that the position it shows, the slider's handle and the marks it
// stores all name the picture on the screen.
#pragma once

#include <cstdint>

namespace ui {

class PictureClock {
public:
    // rate: pictures per second (the clip's frame rate); pictureCount: how many the clip has;
    // duration: the graph's length. An unknown rate (0) is taken as count over duration.
    PictureClock(double rate, int64_t pictureCount, int64_t duration);

    // Lines the pictures up with one that starts at pictureStart. The graph's clock starts
    // with the earliest stream, and a file's sound may start a little before its pictures
    // (a transport stream's, say): the pictures then start between the steps of the rate.
    void AlignTo(int64_t pictureStart);

    // The picture that shows at position: the last one starting at or before it.
    int64_t PictureAt(int64_t position) const;
    int64_t StartOf(int64_t picture) const;
    // The last position at which picture still shows.
    int64_t LastPositionIn(int64_t picture) const;
    int64_t LastPicture() const { return lastPicture_; }
    bool IsLast(int64_t position) const { return PictureAt(position) >= lastPicture_; }

private:
    double unitsPerPicture_ = 0.0;
    double firstStart_ = 0.0;  // where picture 0 starts
    int64_t lastPicture_ = 0;
};

}  // namespace ui
