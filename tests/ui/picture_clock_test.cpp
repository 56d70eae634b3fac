// The picture clock against stamps as the source makes them: seconds on the file's clock
// rounded to whole units, the pictures starting where the file puts them.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/picture_clock.h"

namespace {

TEST(PictureClockTest, EveryStampFallsInItsOwnPicture) {
    const struct {
        double rate;
        double firstSeconds;  // where the first picture starts on the clock
    } cases[] = {{30000.0 / 1001.0, 0.0}, {25.0, 0.010911}, {24000.0 / 1001.0, 0.5}};
    constexpr int kPictures = 400;
    for (const auto& c : cases) {
        auto stamp = [&](int picture) {
            return std::llround((c.firstSeconds + picture / c.rate) * 1e7);
        };
        ui::PictureClock clock(c.rate, kPictures, stamp(kPictures));
        // Any picture tells where they all start.
        clock.AlignTo(stamp(kPictures / 2));
        const int64_t lead = std::llround(std::floor(c.firstSeconds * c.rate));
        for (int picture = 0; picture < kPictures; ++picture) {
            SCOPED_TRACE(std::to_string(c.rate) + " a second, picture " + std::to_string(picture));
            EXPECT_EQ(clock.PictureAt(stamp(picture)), lead + picture);
            EXPECT_NEAR(clock.StartOf(lead + picture), stamp(picture), 1);
            EXPECT_EQ(clock.PictureAt(clock.LastPositionIn(lead + picture)), lead + picture);
            if (picture > 0) {
                EXPECT_EQ(clock.PictureAt(stamp(picture) - 3), lead + picture - 1);
            }
        }
    }
}

}  // namespace
