/*
 * Builds the clip range dialog: a preview area, a slider that also draws the marked range,
 * transport buttons, and the start and end marks. OpenClip opens the clip in a PreviewPlayer whose
 * pictures arrive on the streaming thread and are queued onto the dialog's thread. Positions are
 * on the graph's clock, and PictureClock turns them into picture numbers so that the position
 * text, the slider's handle and the marks all name the picture shown. A timer refreshes the slider
 * and the text while playing. The marks stay in graph units until OK converts them to seconds, and
 * TearDown stops the timer and closes the player on accept, reject and destruction.
 */
#include "ui/clip_range_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "ui/busy_cursor.h"
#include "ui/control_ids.h"
#include "ui/flat_button.h"
#include "ui/time_text.h"

namespace ui {

namespace {

// Slider steps, one per percent of the graph's duration; every conversion between slider values
// and positions goes through MulDiv with this.
constexpr int kSliderRange = 100;
// How often Refresh runs while the timer is on, which is from Play until Pause, Step, Stop or
// teardown.
constexpr int kTimerMs = 100;
constexpr QSize kVideoAreaSize(320, 240);

// a * b / c in 128 bits, 0 when c is not positive: positions times counts overflow 64 bits on
// long clips, and a clip the graph cannot measure has no duration to divide by.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    if (c <= 0) return 0;
    // The product is formed in 128 bits before dividing and the result truncates toward zero:
    // MulDiv(150000000, 100, 600000000) gives 25.
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

QString TimeText(double seconds) { return QString::fromStdString(FormatClipTime(seconds)); }

// Mark times are only ever written by ShowMarks, so the edits are read only.
QLineEdit* ReadOnlyEdit(int id, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(ids::Name(id));
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignCenter);
    edit->setMaximumWidth(90);
    return edit;
}

QPushButton* TextButton(int id, const char* text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(ids::Name(id));
    // Without auto-default a focused button does not take Enter, so Enter keeps going to OK, which
    // is the default button.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// ---- PreviewArea -----------------------------------------------------------------------------

PreviewArea::PreviewArea(QWidget* parent) : QWidget(parent) {
    setObjectName(ids::Name(ids::kVideoArea));
    setMinimumSize(kVideoAreaSize);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewArea::ShowPicture(const QImage& picture, double displayAspect) {
    picture_ = picture;
    displayAspect_ = displayAspect;
    update();
}

QRect PreviewArea::PictureRect() const {
    // An empty rectangle for no picture; paintEvent does not draw one then.
    if (picture_.isNull()) return {};
    QSize shown = picture_.size();
    // Non-square pixels (a wide picture stored 720 across, say) are drawn at their own shape.
    if (displayAspect_ > 0.0) shown.setWidth(std::max(1, qRound(shown.height() * displayAspect_)));
    // KeepAspectRatio plus centring leaves black bars on the two sides where the proportions
    // differ from the widget's.
    QRect target(QPoint(), shown.scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    return target;
}

void PreviewArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The black fill is what shows in the bars and before the first picture arrives.
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(PictureRect(), picture_);
    }
    // A sunken edge: dark above and to the left, light below and to the right.
    const QRect edge = rect().adjusted(0, 0, -1, -1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(edge.topLeft(), edge.topRight());
    painter.drawLine(edge.topLeft(), edge.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(edge.bottomLeft(), edge.bottomRight());
    painter.drawLine(edge.topRight(), edge.bottomRight());
}

// ---- RangeSlider -----------------------------------------------------------------------------

RangeSlider::RangeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName(ids::Name(ids::kPositionSlider));
    // 0 to kSliderRange, with a tick and a page step every 10 percent.
    setRange(0, kSliderRange);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(10);
    setPageStep(10);
}

void RangeSlider::SetSelection(int first, int last) {
    selectionStart_ = first;
    selectionEnd_ = last;
    update();
}

void RangeSlider::paintEvent(QPaintEvent* event) {
    // The base slider paints its groove and handle first, so the band below is drawn over them.
    QSlider::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int span = groove.width();
    // Uses the style's own value-to-pixel mapping over the groove's width, so the band lines up
    // with the handle and ticks.
    auto x = [&](int value) {
        return groove.left() + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
    };
    // min and max let a start that lies after the end still draw a band, and the clamp keeps both
    // ends inside the groove.
    const int first = std::clamp(std::min(selectionStart_, selectionEnd_), minimum(), maximum());
    const int last = std::clamp(std::max(selectionStart_, selectionEnd_), minimum(), maximum());
    QPainter painter(this);
    // A band three pixels tall ending one pixel above the groove's top edge.
    painter.fillRect(QRect(QPoint(x(first), groove.top() - 3), QPoint(x(last), groove.top() - 1)),
                     palette().color(QPalette::Highlight));
}

// ---- ClipRangeDlg ----------------------------------------------------------------------------

ClipRangeDlg::ClipRangeDlg(reader::ClipRecord& clip, QWidget* parent)
    : QDialog(parent),
      clip_(clip),
      player_([this](std::shared_ptr<const PreviewPicture> picture) {
          // From the streaming thread: the picture is shown on the dialog's thread.
          QMetaObject::invokeMethod(
              video_, [this, picture] { OnPicture(*picture); }, Qt::QueuedConnection);
      }) {
    setWindowTitle("Seleect source clip range");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Owned by the dialog; started only by OnPlay.
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, &ClipRangeDlg::Refresh);
    // Controls come first: OpenClip writes to the label, slider and edits, and queued pictures use
    // video_ as their context.
    BuildControls();
    OpenClip();
}

// Runs TearDown even when the dialog is destroyed without accept or reject; after those it runs a
// second time on a closed player.
ClipRangeDlg::~ClipRangeDlg() { TearDown(); }

FlatButton* ClipRangeDlg::AddTransportButton(int id, QStyle::StandardPixmap icon, const char* tip,
                                             void (ClipRangeDlg::*action)()) {
    auto* button = new FlatButton(this);
    button->setObjectName(ids::Name(id));
    button->SetIcon(style()->standardIcon(icon));
    button->SetFlat(false);
    button->SetTooltipText(tip, true);
    button->setFixedSize(28, 26);
    // The member pointer lets one helper connect every transport button to its own command.
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

void ClipRangeDlg::BuildControls() {
    video_ = new PreviewArea(this);
    slider_ = new RangeSlider(this);
    // Pressing pauses, each move seeks, and releasing resumes if the graph was running before the
    // press.
    connect(slider_, &QSlider::sliderPressed, this, &ClipRangeDlg::OnSliderPressed);
    connect(slider_, &QSlider::sliderMoved, this, &ClipRangeDlg::OnSliderMoved);
    connect(slider_, &QSlider::sliderReleased, this, &ClipRangeDlg::OnSliderReleased);
    // actionTriggered fires before the slider's value changes, so the seek is deferred by a zero
    // timer to read the new value. Drags are left to sliderMoved.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // Keys and clicks on the groove move the slider without a drag.
        if (action != QAbstractSlider::SliderMove)
            QTimer::singleShot(0, this, [this] { OnSliderMoved(slider_->value()); });
    });

    auto* transport = new QHBoxLayout;
    transport->setSpacing(2);
    transport->addWidget(AddTransportButton(ids::kStepButton, QStyle::SP_MediaSeekForward, "Step",
                                            &ClipRangeDlg::OnStep));
    transport->addWidget(AddTransportButton(ids::kStepBackButton, QStyle::SP_MediaSeekBackward,
                                            "Step Back", &ClipRangeDlg::OnStepBack));
    transport->addWidget(AddTransportButton(ids::kPlayButton, QStyle::SP_MediaPlay, "Play",
                                            &ClipRangeDlg::OnPlay));
    transport->addWidget(AddTransportButton(ids::kPauseButton, QStyle::SP_MediaPause, "Pause",
                                            &ClipRangeDlg::OnPause));
    transport->addWidget(AddTransportButton(ids::kStopButton, QStyle::SP_MediaStop, "Stop",
                                            &ClipRangeDlg::OnStop));
    transport->addWidget(AddTransportButton(ids::kGotoBeginButton, QStyle::SP_MediaSkipBackward,
                                            "Goto Beginning", &ClipRangeDlg::OnGotoBeginning));
    transport->addWidget(AddTransportButton(ids::kGotoEndButton, QStyle::SP_MediaSkipForward,
                                            "Goto End", &ClipRangeDlg::OnGotoEnd));
    // The stretch pushes the position label to the right end of the row.
    transport->addStretch();
    // Placeholder text; OpenClip replaces it.
    position_ = new QLabel("Info", this);
    position_->setObjectName(ids::Name(ids::kPositionText));
    transport->addWidget(position_);

    QPushButton* setStart = TextButton(ids::kSetStartButton, "Set Start", this);
    QPushButton* setEnd = TextButton(ids::kSetEndButton, "Set End", this);
    QPushButton* whole = TextButton(ids::kRangeDefaultButton, "Default", this);
    connect(setStart, &QPushButton::clicked, this, &ClipRangeDlg::OnSetStart);
    connect(setEnd, &QPushButton::clicked, this, &ClipRangeDlg::OnSetEnd);
    connect(whole, &QPushButton::clicked, this, &ClipRangeDlg::OnDefault);
    startEdit_ = ReadOnlyEdit(ids::kStartEdit, this);
    endEdit_ = ReadOnlyEdit(ids::kEndEdit, this);

    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    // OK runs the accept override below, which checks the marks before closing.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* marks = new QHBoxLayout;
    marks->addWidget(setStart);
    marks->addWidget(startEdit_);
    marks->addWidget(setEnd);
    marks->addWidget(endEdit_);
    marks->addWidget(whole);
    marks->addStretch();
    marks->addWidget(ok);
    marks->addWidget(cancel);

    // The preview takes all spare height (stretch 1); the other rows keep their own size.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(video_, 1);
    layout->addWidget(slider_);
    layout->addLayout(transport);
    layout->addLayout(marks);
}

void ClipRangeDlg::OpenClip() {
    // A clip the graph cannot play still opens the dialog; the transport then does nothing
    // and the marks keep the clip's range.
    {
        // A recording not read since it changed is read whole before it can be played.
        ScopedWaitCursor reading;
        // Open's result is not checked: a failed open leaves Duration failing below, which
        // disables the slider.
        player_.Open(clip_);
    }
    position_->setText("Position: 00m:00s");
    slider_->setValue(0);
    const bool measured = player_.Duration(duration_);
    // An unmeasured clip has duration 0, which makes MarkToSeconds, SecondsToMark, MulDiv and
    // SliderValue all yield 0.
    if (!measured) duration_ = 0;
    slider_->setEnabled(measured && duration_ > 0);
    // Built only after duration_ is known, since the clock falls back to count over duration when
    // the clip has no frame rate.
    pictures_ = PictureClock(clip_.FrameRate, clip_.FrameCount, duration_);
    // Seconds to graph units: with VideoLength 60 s and a duration of 600000000, a RangeStart of
    // 15 s becomes 150000000.
    startMark_ = SecondsToMark(clip_.RangeStart);
    endMark_ = SecondsToMark(clip_.RangeEnd);
    ShowMarks();
    // Show the picture at the start rather than a black area.
    player_.ShowOnePicture();
}

double ClipRangeDlg::MarkToSeconds(int64_t mark) const {
    if (duration_ <= 0) return 0.0;
    // The inverse of SecondsToMark: mark 300000000 of a 600000000 duration on a 60 s clip is 30 s.
    return static_cast<double>(mark) * clip_.VideoLength / static_cast<double>(duration_);
}

int64_t ClipRangeDlg::SecondsToMark(double seconds) const {
    if (clip_.VideoLength <= 0.0) return 0;
    return reader::TruncateToInt64(seconds / clip_.VideoLength * static_cast<double>(duration_));
}

void ClipRangeDlg::ShowMarks() {
    startEdit_->setText(TimeText(MarkToSeconds(startMark_)));
    endEdit_->setText(TimeText(MarkToSeconds(endMark_)));
    // Selection in slider percent: a start mark of 150000000 out of 600000000 draws from 25.
    slider_->SetSelection(int(MulDiv(startMark_, kSliderRange, duration_)),
                          int(MulDiv(endMark_, kSliderRange, duration_)));
}

void ClipRangeDlg::ShowPosition(int64_t position) {
    // A position of 754000000 units is 75 s and is shown as 01m:15s.
    const int64_t seconds = position / kUnitsPerSecond;
    // The number of the picture shown, not the position scaled by the count: a clip whose
    // graph runs longer than its pictures would have the two drift apart.
    const int64_t frame = pictures_.PictureAt(position);
    const QString text = QString::asprintf("Position: %02lldm:%02llds (%lld)",
                                           static_cast<long long>(seconds / 60),
                                           static_cast<long long>(seconds % 60),
                                           static_cast<long long>(frame));
    // Skipped when unchanged, so the label is not reset on every timer tick.
    if (position_->text() != text) position_->setText(text);
}

int64_t ClipRangeDlg::LastPictureStart() const {
    // The cap keeps a frame count that runs past the graph's length from leading beyond the
    // graph's end.
    return std::min(pictures_.StartOf(pictures_.LastPicture()), duration_);
}

// The slider's far end is the last picture: the clip's end itself has no picture to show.
int64_t ClipRangeDlg::SliderPosition(int percent) const {
    // At 100 percent this would be the full duration; the cap brings it back to the last picture's
    // start.
    return std::min(MulDiv(duration_, percent, kSliderRange), LastPictureStart());
}

// The last step of the slider that still shows the picture at position; where a picture is
// shorter than a step, the step before it.
int ClipRangeDlg::SliderValue(int64_t position) const {
    if (duration_ <= 0) return 0;
    if (pictures_.IsLast(position)) return kSliderRange;
    // At 25 pictures per second (400000 units each), position 0 is in picture 0, whose last
    // position is 400000 - 2 - 1 = 399997; times 100 over 600000000 gives slider value 0.
    const int64_t pictureEnd = pictures_.LastPositionIn(pictures_.PictureAt(position));
    return int(MulDiv(pictureEnd, kSliderRange, duration_));
}

void ClipRangeDlg::OnPicture(const PreviewPicture& picture) {
    // This QImage only wraps the picture's buffer, so copy() gives the preview its own pixels
    // before the shared buffer is released.
    QImage image(picture.bgr.data(), picture.width, picture.height, picture.width * 3,
                 QImage::Format_BGR888);
    video_->ShowPicture(image.copy(), picture.displayAspect);
    // A picture asked for by ShowOnePicture pauses the graph again once it has arrived.
    if (picture.onePicture) player_.EndOnePicture();
    // The picture tells where it starts: a seek into the middle of a picture shows all of it,
    // and what is shown is what the marks take.
    shown_ = picture.position;
    // Realigning on every arrival keeps picture numbers right when the pictures do not start on a
    // step of the rate.
    pictures_.AlignTo(shown_);
    ShowPosition(shown_);
}

bool ClipRangeDlg::ShowPictureAt(int64_t target) {
    // On a failed seek nothing changes, neither the shown position nor the text.
    if (!player_.Seek(target)) return false;
    // Until the asked-for picture arrives, shown_ holds the target, clamped into the clip.
    shown_ = std::clamp<int64_t>(target, 0, duration_);
    // While running, the playing graph delivers the new pictures itself; otherwise it is run for a
    // single picture.
    if (playState_ != 2) player_.ShowOnePicture();
    ShowPosition(shown_);
    return true;
}

void ClipRangeDlg::GoTo(int64_t target) {
    // The handle is left alone while the user holds it, so it does not jump under the mouse.
    if (ShowPictureAt(target) && !slider_->isSliderDown()) slider_->setValue(SliderValue(shown_));
}

bool ClipRangeDlg::CurrentPosition(int64_t& position) const {
    // A clip without pictures has nothing shown, so the graph's own position is used.
    if (!player_.HasVideo()) return player_.Position(position);
    position = shown_;
    return true;
}

void ClipRangeDlg::Refresh() {
    int64_t current = 0;
    if (!CurrentPosition(current)) return;
    if (!slider_->isSliderDown()) slider_->setValue(SliderValue(current));
    ShowPosition(current);
}

void ClipRangeDlg::StartTimer() { timer_->start(); }

void ClipRangeDlg::StopTimer() { timer_->stop(); }

void ClipRangeDlg::OnPlay() {
    // playState_ only changes when the graph actually runs, but the timer starts in any case.
    if (player_.Run()) playState_ = 2;
    StartTimer();
}

void ClipRangeDlg::OnPause() {
    // Pause while paused resumes playing, so the button toggles.
    if (playState_ == 1) {
        OnPlay();
        return;
    }
    StopTimer();
    if (playState_ == 2 && player_.Pause()) playState_ = 1;
}

void ClipRangeDlg::OnStop() {
    if (!player_.IsOpen()) return;
    StopTimer();
    // Stopped or not, the view goes back to the clip's first picture.
    if (playState_ != 0 && player_.Stop()) playState_ = 0;
    GoTo(0);
}

void ClipRangeDlg::OnStep() {
    if (!player_.IsOpen() || duration_ <= 0) return;
    // Stepping pauses first, so the timer stops and the stepped-to picture stays on screen.
    if (playState_ != 1) {
        StopTimer();
        if (player_.Pause()) playState_ = 1;
    }
    int64_t current = 0;
    if (!CurrentPosition(current)) return;
    // At 400000 units per picture, position 1000000 is picture 2 (1000002 / 400000, floored), so
    // the step goes to 1200000; past the last picture it stays at LastPictureStart.
    GoTo(std::min(pictures_.StartOf(pictures_.PictureAt(current) + 1), LastPictureStart()));
}

void ClipRangeDlg::OnStepBack() {
    int64_t current = 0;
    if (!CurrentPosition(current)) return;
    // From picture 0 this asks for picture -1, and StartOf treats a negative picture as 0, so it
    // stays at the start.
    GoTo(pictures_.StartOf(pictures_.PictureAt(current) - 1));
}

void ClipRangeDlg::OnGotoBeginning() { GoTo(0); }

void ClipRangeDlg::OnGotoEnd() { GoTo(LastPictureStart()); }

void ClipRangeDlg::OnSetStart() {
    int64_t current = 0;
    if (!CurrentPosition(current)) return;
    // The shown picture's start, which OnPicture takes from the picture itself.
    startMark_ = current;
    ShowMarks();
}

void ClipRangeDlg::OnSetEnd() {
    int64_t current = 0;
    if (!CurrentPosition(current)) return;
    // At the last picture the range runs to the clip's end, that picture included.
    endMark_ = pictures_.IsLast(current) ? duration_ : current;
    ShowMarks();
}

void ClipRangeDlg::OnDefault() {
    startMark_ = 0;
    // The whole clip: from 0 to the graph's full duration.
    endMark_ = duration_;
    ShowMarks();
}

void ClipRangeDlg::OnSliderPressed() {
    if (!player_.IsOpen()) return;
    // The graph's own state, not playState_; 2 is State_Running, which OnSliderReleased checks.
    stateBeforeDrag_ = player_.State();
    player_.Pause();
}

void ClipRangeDlg::OnSliderMoved(int percent) {
    if (!player_.IsOpen()) return;
    ShowPictureAt(SliderPosition(percent));
}

void ClipRangeDlg::OnSliderReleased() {
    if (!player_.IsOpen()) return;
    if (stateBeforeDrag_ == 2) player_.Run();
    // Reset to -1 so a later release without a press does not resume.
    stateBeforeDrag_ = -1;
}

void ClipRangeDlg::accept() {
    // Without a measured clip the marks mean nothing; the range stays as it was.
    if (duration_ > 0 && clip_.VideoLength > 0.0) {
        const double start = MarkToSeconds(startMark_);
        const double end = MarkToSeconds(endMark_);
        // The dialog stays open on a bad range: the return skips TearDown and the close.
        if (end <= start) {
            platform::ShowMessageBox("The end of the range must lie after its start.",
                                     "Seleect source clip range", platform::MB_OK | platform::MB_ICONWARNING);
            return;
        }
        // The clip changes only here, after the check, so Cancel leaves its range untouched.
        clip_.RangeStart = start;
        clip_.RangeEnd = end;
    }
    // The graph is stopped and closed before the dialog closes.
    TearDown();
    QDialog::accept();
}

void ClipRangeDlg::reject() {
    TearDown();
    QDialog::reject();
}

void ClipRangeDlg::TearDown() {
    StopTimer();
    player_.Close();
    // Reset because a later reopen starts from a stopped graph.
    playState_ = 0;
}

}  // namespace ui
