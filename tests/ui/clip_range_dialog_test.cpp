// The clip range dialog over a real preview graph: marks shown, marks turned into the range
// through the clip's own length, and clips the graph cannot play.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "platform/com/class_table.h"
#include "reader/display_turn.h"
#include "reader/media_fixtures.h"
#include "ui/clip_range_dialog.h"
#include "ui/control_ids.h"
#include "ui/ui_test_support.h"

namespace {

using ui::ids::Name;

class ClipRangeDialogTest : public ::testing::Test {
protected:
    reader::ClipRecord Probe(double seconds, int rate) {
        const std::string path = temp.File("clip.avi");
        EXPECT_TRUE(ui_test::MakeClip(path, seconds, "64x48", rate, false));
        reader::ClipRecord clip;
        EXPECT_EQ(clip.ReadMediaInfo(path), 0);
        return clip;
    }
    template <typename Control>
    static Control* Find(ui::ClipRangeDlg& dialog, int id) {
        auto* control = dialog.findChild<Control*>(Name(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    // Moves the slider as a click on its groove does, and lets the seek happen.
    static void SlideTo(ui::ClipRangeDlg& dialog, int percent) {
        auto* slider = Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider);
        slider->setValue(percent - slider->pageStep());
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        ui_test::WaitUntil([] { return false; }, 300);
    }
    static void Click(ui::ClipRangeDlg& dialog, int id) { Find<QPushButton>(dialog, id)->click(); }

    ui_test::TempDir temp;
    ui_test::ScriptedMessageBoxes boxes;
};

TEST_F(ClipRangeDialogTest, OpensOnTheWholeClipAndShowsItsPicture) {
    reader::ClipRecord clip = Probe(90.0, 25);
    ui::ClipRangeDlg dialog(clip, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Seleect source clip range");
    EXPECT_EQ(Find<QLineEdit>(dialog, ui::ids::kStartEdit)->text(), "0:00:00");
    EXPECT_EQ(Find<QLineEdit>(dialog, ui::ids::kEndEdit)->text(), "0:01:30");
    auto* slider = Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->SelectionStart(), 0);
    EXPECT_EQ(slider->SelectionEnd(), 100);
    auto* video = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea);
    ASSERT_TRUE(ui_test::WaitUntil([&] { return !video->Picture().isNull(); }, 5000));
    EXPECT_EQ(video->Picture().size(), QSize(64, 48));
    dialog.reject();
    EXPECT_EQ(clip.RangeStart, 0.0);
}

// A phone clip stored on its side with a quarter turn clockwise in its display matrix is
// previewed upright: taller than wide, the mark of the stored top left corner at the top right.
TEST_F(ClipRangeDialogTest, PreviewShowsATurnedClipUpright) {
    const std::string path = temp.File("phone.mp4");
    ASSERT_TRUE(ui_test::MakeClip(path, 1.0, "64x48", 25, false, "color=c=black",
                                  ",drawbox=x=0:y=0:w=16:h=8:color=white:t=fill"));
    ASSERT_TRUE(reader_test::SetDisplayTurn(path, {0, 1, -1, 0}));
    reader::ClipRecord clip;
    ASSERT_EQ(clip.ReadMediaInfo(path), 0);
    ui::ClipRangeDlg dialog(clip, nullptr);
    auto* video = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea);
    ASSERT_TRUE(ui_test::WaitUntil([&] { return !video->Picture().isNull(); }, 5000));
    const QImage& picture = video->Picture();
    ASSERT_EQ(picture.size(), QSize(48, 64));
    EXPECT_GT(qGray(picture.pixel(46, 1)), 128) << "top right";
    EXPECT_LT(qGray(picture.pixel(1, 1)), 128) << "top left";
    dialog.reject();
}

// A wide picture stored with non-square pixels (720 x 576 carrying 16:9, as broadcast TS does)
// is previewed at its shown proportions, not at its stored 5:4.
TEST_F(ClipRangeDialogTest, PreviewShowsNonSquarePixelsAtTheirShownProportions) {
    const std::string path = temp.File("wide.ts");
    ASSERT_TRUE(ui_test::MakeClip(path, 1.0, "180x144", 25, false, "color=c=gray", ",setsar=64/45"));
    reader::ClipRecord clip;
    ASSERT_EQ(clip.ReadMediaInfo(path), 0);
    ui::ClipRangeDlg dialog(clip, nullptr);
    dialog.resize(700, 500);
    auto* video = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea);
    ASSERT_TRUE(ui_test::WaitUntil([&] { return !video->Picture().isNull(); }, 5000));
    const QRect shown = video->PictureRect();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_NEAR(double(shown.width()) / shown.height(), 16.0 / 9.0, 0.02)
        << shown.width() << "x" << shown.height();
    dialog.reject();
}

// The slider ends at the last picture, which the preview then shows; the end marked there is
// the clip's end.
TEST_F(ClipRangeDialogTest, SliderEndsAtTheLastPicture) {
    const std::string path = temp.File("last.avi");
    ASSERT_TRUE(ui_test::MakeClip(path, 2.0, "64x48", 25, false, "color=c=black",
                                  ",drawbox=x=0:y=0:w=64:h=48:color=white:t=fill:enable='gte(n\\,49)'"));
    reader::ClipRecord clip;
    ASSERT_EQ(clip.ReadMediaInfo(path), 0);
    ASSERT_EQ(clip.FrameCount, 50);
    auto* shownIsWhite = +[](ui::ClipRangeDlg& dialog) {
        const QImage& picture = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea)->Picture();
        return !picture.isNull() && qGray(picture.pixel(32, 24)) > 128;
    };
    auto* position = +[](ui::ClipRangeDlg& dialog) {
        return Find<QLabel>(dialog, ui::ids::kPositionText)->text().toStdString();
    };
    for (const bool byButton : {false, true}) {
        ui::ClipRangeDlg dialog(clip, nullptr);
        auto* video = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea);
        ASSERT_TRUE(ui_test::WaitUntil([&] { return !video->Picture().isNull(); }, 5000));
        ASSERT_FALSE(shownIsWhite(dialog));
        if (byButton)
            Click(dialog, ui::ids::kGotoEndButton);
        else
            SlideTo(dialog, 100);
        EXPECT_TRUE(ui_test::WaitUntil([&] { return shownIsWhite(dialog); }, 5000)) << byButton;
        EXPECT_EQ(position(dialog), "Position: 00m:01s (49)") << byButton;
        Click(dialog, ui::ids::kSetEndButton);
        EXPECT_EQ(Find<QLineEdit>(dialog, ui::ids::kEndEdit)->text(), "0:00:02") << byButton;
        dialog.reject();
    }
}

// Pictures that carry their own number, as three octal digits in grey bars from left to
// right, so that the number of the picture shown is read off the picture itself.
constexpr const char* kNumberedPictures =
    ",geq=lum='16+28*mod(floor(N/if(lt(X\\,24)\\,64\\,if(lt(X\\,48)\\,8\\,1)))\\,8)':cb=128:cr=128";

int PictureNumber(const QImage& picture) {
    int number = 0;
    for (int x : {12, 36, 56}) {
        // The preview widens the studio range of the grey levels to full range.
        const double level = qGray(picture.pixel(x, 24)) * 219.0 / 255.0;
        number = number * 8 + int(std::lround(level / 28.0));
    }
    return number;
}

// Where ffprobe says a clip's pictures lie on the clip's clock, which starts with its earliest
// stream.
struct PictureTimes {
    explicit PictureTimes(const std::string& path) {
        const std::string ratio = reader_test::Probe(path, "v:0", "stream=r_frame_rate");
        const size_t slash = ratio.find('/');
        rate = std::stod(ratio.substr(0, slash)) / std::stod(ratio.substr(slash + 1));
        first = std::stod(reader_test::Probe(path, "v:0", "stream=start_time")) -
                std::stod(reader_test::Probe(path, "", "format=start_time"));
        count = std::stoi(reader_test::Probe(path, "v:0", "stream=nb_read_frames", true));
    }
    int64_t Start(int picture) const { return std::llround((first + picture / rate) * 1e7); }
    int At(int64_t position) const {
        const int picture = int(std::floor((position / 1e7 - first) * rate + 1e-6));
        return std::clamp(picture, 0, count - 1);
    }
    double rate = 0.0;
    double first = 0.0;
    int count = 0;
};

struct NumberedClip {
    const char* file;
    double seconds;
    ui_test::Rate rate;
    bool withSound;  // a transport stream's sound starts before its pictures
};
const NumberedClip kNumberedClips[] = {
    {"ntsc.mp4", 10.01, "30000/1001", false},
    {"broadcast.ts", 6.0, 25, true},
    {"pal.avi", 3.0, 25, false},
};

class PictureAgreementTest : public ClipRangeDialogTest {
protected:
    std::string Make(const NumberedClip& made) {
        const std::string path = temp.File(made.file);
        EXPECT_TRUE(ui_test::MakeClip(path, made.seconds, "64x48", made.rate, made.withSound,
                                      "color=c=black", kNumberedPictures));
        return path;
    }
    static void Drag(ui::ClipRangeDlg& dialog, int value) {
        auto* slider = Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider);
        slider->setSliderDown(true);
        slider->setSliderPosition(value);
        slider->setSliderDown(false);
    }
    static bool WaitForFirstPicture(ui::ClipRangeDlg& dialog) {
        auto* video = Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea);
        return ui_test::WaitUntil([&] { return !video->Picture().isNull(); }, 5000);
    }
    static int Shown(ui::ClipRangeDlg& dialog) {
        return PictureNumber(Find<ui::PreviewArea>(dialog, ui::ids::kVideoArea)->Picture());
    }
    // Waits for picture `expected` to be shown, then expects the position line to name it and
    // Set Start to store where it starts.
    static void ExpectShowing(ui::ClipRangeDlg& dialog, const PictureTimes& times, int expected) {
        // A window busy for a moment (painting, say) lets the preview play on past the
        // picture it asked for before it pauses: the graph's position is no longer it.
        QApplication::processEvents();
        QThread::msleep(300);
        const bool settled = ui_test::WaitUntil(
            [&] {
                return Shown(dialog) == expected &&
                       std::llabs(dialog.ShownPosition() - times.Start(expected)) <= 2;
            },
            5000);
        EXPECT_TRUE(settled) << "shown " << Shown(dialog) << " at " << dialog.ShownPosition()
                             << ", expected " << expected;
        const QString line = Find<QLabel>(dialog, ui::ids::kPositionText)->text();
        EXPECT_TRUE(line.endsWith(QString("(%1)").arg(expected))) << line.toStdString();
        Click(dialog, ui::ids::kSetStartButton);
        EXPECT_NEAR(dialog.StartMark(), times.Start(expected), 2);
    }
};

// However a position is reached, the picture shown, the position line, the slider's handle and
// the marks Set Start and Set End store are one picture; Set End at the last picture takes the
// clip's end.
TEST_F(PictureAgreementTest, ShowsNamesAndStoresOnePictureHoweverItIsReached) {
    enum class Way { Drag, ArrowKeys, GotoStart, GotoEnd };
    const struct {
        Way way;
        const char* name;
    } ways[] = {{Way::Drag, "drag"}, {Way::ArrowKeys, "arrow keys"},
                {Way::GotoStart, "go to start"}, {Way::GotoEnd, "go to end"}};
    constexpr int kDraggedTo = 20;
    constexpr int kKeyPresses = 7;

    for (const NumberedClip& made : kNumberedClips) {
        const std::string path = Make(made);
        const PictureTimes times(path);
        reader::ClipRecord probed;
        ASSERT_EQ(probed.ReadMediaInfo(path), 0);
        for (const auto& [way, name] : ways) {
            SCOPED_TRACE(std::string(made.file) + ", " + name);
            reader::ClipRecord clip = probed;
            ui::ClipRangeDlg dialog(clip, nullptr);
            auto* slider = Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider);
            ASSERT_TRUE(WaitForFirstPicture(dialog));
            const int64_t duration = dialog.Duration();
            auto handlePicture = [&] {
                const int64_t handle = duration * slider->value() / 100;
                return times.At(std::min(handle, times.Start(times.count - 1)));
            };
            int expected = 0;
            switch (way) {
                case Way::Drag:
                    Drag(dialog, kDraggedTo);
                    expected = times.At(duration * kDraggedTo / 100);
                    break;
                case Way::ArrowKeys:
                    for (int i = 0; i < kKeyPresses; ++i) QTest::keyClick(slider, Qt::Key_Right);
                    expected = times.At(duration * kKeyPresses / 100);
                    break;
                case Way::GotoStart:
                    Drag(dialog, 50);
                    ui_test::WaitUntil([&] { return Shown(dialog) != 0; }, 5000);
                    Click(dialog, ui::ids::kGotoBeginButton);
                    break;
                case Way::GotoEnd:
                    Click(dialog, ui::ids::kGotoEndButton);
                    expected = times.count - 1;
                    break;
            }
            ExpectShowing(dialog, times, expected);
            EXPECT_EQ(handlePicture(), expected) << "handle at " << slider->value();
            Click(dialog, ui::ids::kSetEndButton);
            if (way == Way::GotoEnd) {
                EXPECT_EQ(dialog.EndMark(), duration);
                dialog.accept();
                EXPECT_EQ(clip.RangeEnd, clip.VideoLength);
            } else {
                EXPECT_NEAR(dialog.EndMark(), times.Start(expected), 2);
                dialog.reject();
            }
        }
    }
}

// Step and Step Back go one picture at a time, also where the pictures start between the steps
// of the frame rate (a transport stream whose sound starts first).
TEST_F(PictureAgreementTest, StepsGoOnePictureAtATime) {
    for (const NumberedClip& made : kNumberedClips) {
        SCOPED_TRACE(made.file);
        const std::string path = Make(made);
        const PictureTimes times(path);
        reader::ClipRecord clip;
        ASSERT_EQ(clip.ReadMediaInfo(path), 0);
        ui::ClipRangeDlg dialog(clip, nullptr);
        ASSERT_TRUE(WaitForFirstPicture(dialog));
        Drag(dialog, 50);
        const int middle = times.At(dialog.Duration() / 2);
        ExpectShowing(dialog, times, middle);
        Click(dialog, ui::ids::kStepButton);
        ExpectShowing(dialog, times, middle + 1);
        Click(dialog, ui::ids::kStepBackButton);
        Click(dialog, ui::ids::kStepBackButton);
        ExpectShowing(dialog, times, middle - 1);
        dialog.reject();
    }
}

TEST_F(ClipRangeDialogTest, MarksBecomeTheRangeThroughTheClipsOwnLength) {
    reader::ClipRecord clip = Probe(20.0, 25);
    // The record says twice the graph's length: the marks scale by the record.
    clip.VideoLength = 40.0;
    clip.RangeEnd = 40.0;
    ui::ClipRangeDlg dialog(clip, nullptr);

    SlideTo(dialog, 50);
    Click(dialog, ui::ids::kSetStartButton);
    EXPECT_EQ(Find<QLineEdit>(dialog, ui::ids::kStartEdit)->text(), "0:00:20");
    // The picture shown may run a frame or two past the seek before the preview pauses.
    EXPECT_NEAR(Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider)->SelectionStart(), 50, 1);

    // An end before the start is refused, and the dialog stays open.
    SlideTo(dialog, 20);
    Click(dialog, ui::ids::kSetEndButton);
    dialog.accept();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "The end of the range must lie after its start.");
    EXPECT_EQ(clip.RangeStart, 0.0);
    EXPECT_EQ(clip.RangeEnd, 40.0);

    SlideTo(dialog, 80);
    Click(dialog, ui::ids::kSetEndButton);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NEAR(clip.RangeStart, 20.0, 0.5);
    EXPECT_NEAR(clip.RangeEnd, 32.0, 0.5);
}

TEST_F(ClipRangeDialogTest, PositionLineCountsWholeMinutesPastSevenMinutes) {
    reader::ClipRecord clip = Probe(600.0, 1);
    ui::ClipRangeDlg dialog(clip, nullptr);
    SlideTo(dialog, 80);
    const QString line = Find<QLabel>(dialog, ui::ids::kPositionText)->text();
    EXPECT_TRUE(line.startsWith("Position: 08m:00s (480)")) << line.toStdString();
    Click(dialog, ui::ids::kRangeDefaultButton);
    EXPECT_EQ(Find<QLineEdit>(dialog, ui::ids::kEndEdit)->text(), "0:10:00");
}

TEST_F(ClipRangeDialogTest, AClipTheGraphCannotPlayKeepsItsRange) {
    reader::ClipRecord clip;
    clip.Path = temp.File("gone.avi");
    clip.VideoLength = 10.0;
    clip.FrameCount = 250;
    clip.RangeStart = 2.0;
    clip.RangeEnd = 8.0;
    ui::ClipRangeDlg dialog(clip, nullptr);
    EXPECT_FALSE(Find<ui::RangeSlider>(dialog, ui::ids::kPositionSlider)->isEnabled());
    for (int id : {ui::ids::kPlayButton, ui::ids::kPauseButton, ui::ids::kStepButton,
                   ui::ids::kStepBackButton, ui::ids::kStopButton, ui::ids::kGotoEndButton,
                   ui::ids::kSetStartButton, ui::ids::kSetEndButton, ui::ids::kRangeDefaultButton})
        Click(dialog, id);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(clip.RangeStart, 2.0);
    EXPECT_EQ(clip.RangeEnd, 8.0);
}

}  // namespace
