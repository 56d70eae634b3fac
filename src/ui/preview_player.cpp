/*
 * Plays a clip in its own graph for the range dialog and receives that graph's video formats,
 * segment starts and samples. Open builds the graph and takes its control and seeking interfaces;
 * Run, Pause, Stop, Seek and the queries act through them. Each sample is copied into a top-down
 * BGR buffer and handed to pictureReady_ on the delivering thread. ShowOnePicture runs the graph
 * until one picture arrives: onePicture_ goes from waiting to holding on that sample, later
 * samples are dropped, and EndOnePicture then pauses. Run clears that state.
 */
#include "ui/preview_player.h"

#include <cstring>

#include "platform/com/class_table.h"
#include "platform/dshow/renderers.h"

namespace ui {

using namespace platform::dshow;
using platform::com::CoCreateInstance;
using platform::com::CLSCTX_ALL;
using platform::com::FAILED;
using platform::com::SUCCEEDED;

namespace {

constexpr int kBytesPerPixel = 3;
// States of onePicture_; 0 means every picture is delivered.
constexpr int kWaitingForPicture = 1;
constexpr int kHoldingPictures = 2;

// Rows of a 24-bit bitmap are padded to four bytes.
int64_t StrideOf(int width) { return (int64_t(width) * kBytesPerPixel + 3) & ~int64_t(3); }

}  // namespace

PreviewPlayer::PreviewPlayer(PictureReady pictureReady) : pictureReady_(std::move(pictureReady)) {}

PreviewPlayer::~PreviewPlayer() { Close(); }

bool PreviewPlayer::Open(const reader::ClipRecord& clip) {
    // Reopening first drops any previous graph.
    Close();
    // Build gets a pointer to this member copy, which lives as long as the player.
    clip_ = clip;
    graph_.Init(this);
    if (FAILED(graph_.Build(&clip_))) {
        Close();
        return false;
    }
    IGraphBuilder* graph = graph_.Graph();
    ComPtr<IMediaFilter> filter;
    if (FAILED(graph->QueryInterface(IMediaControl::kIid, control_.PutVoid())) ||
        FAILED(graph->QueryInterface(IMediaSeeking::kIid, seeking_.PutVoid())) ||
        FAILED(graph->QueryInterface(IMediaFilter::kIid, filter.PutVoid()))) {
        Close();
        return false;
    }
    // The job's graph runs unpaced; the preview plays at the clip's own speed.
    if (SUCCEEDED(CreateSystemClock(nullptr, IReferenceClock::kIid, clock_.PutVoid())))
        filter->SetSyncSource(clock_.Get());
    hasVideo_ = clip_.HasVideo != 0;
    return true;
}

void PreviewPlayer::Close() {
    // The graph is stopped before its interfaces are released.
    if (control_) control_->Stop();
    control_ = nullptr;
    seeking_ = nullptr;
    clock_ = nullptr;
    graph_.Release();
    hasVideo_ = false;
}

bool PreviewPlayer::Run() {
    if (!control_) return false;
    // Cleared so that every picture is delivered while playing.
    onePicture_ = 0;
    return SUCCEEDED(control_->Run());
}

bool PreviewPlayer::Pause() { return control_ && SUCCEEDED(control_->Pause()); }

bool PreviewPlayer::Stop() { return control_ && SUCCEEDED(control_->Stop()); }

long PreviewPlayer::State() const {
    long state = State_Stopped;
    // Timeout 0: the state is read without waiting for a transition to finish, and a closed player
    // reports stopped.
    if (control_) control_->GetState(0, &state);
    return state;
}

bool PreviewPlayer::Duration(int64_t& duration) const {
    LONGLONG value = 0;
    if (!seeking_ || FAILED(seeking_->GetDuration(&value))) return false;
    duration = value;
    return true;
}

bool PreviewPlayer::Position(int64_t& position) const {
    LONGLONG value = 0;
    if (!seeking_ || FAILED(seeking_->GetCurrentPosition(&value))) return false;
    position = value;
    return true;
}

bool PreviewPlayer::Seek(int64_t position) {
    if (!seeking_) return false;
    // A negative target seeks to 0; the stop position is left as it is.
    LONGLONG target = position < 0 ? 0 : position;
    return SUCCEEDED(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning));
}

bool PreviewPlayer::ShowOnePicture() {
    if (!control_ || !hasVideo_) return false;
    // Set before Run, because the first sample may arrive on the streaming thread before Run
    // returns.
    onePicture_ = kWaitingForPicture;
    if (FAILED(control_->Run())) {
        onePicture_ = 0;
        return false;
    }
    return true;
}

void PreviewPlayer::EndOnePicture() {
    // Pauses only once the single picture has arrived; before that, this does nothing.
    if (control_ && onePicture_ == kHoldingPictures) control_->Pause();
}

reader::HRESULT PreviewPlayer::OnVideoFormat(const AM_MEDIA_TYPE* type) {
    // Reset first, so an unsupported format leaves width_ at 0 and OnVideoSample drops every
    // sample.
    width_ = height_ = 0;
    if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return 0;
    VIDEOINFOHEADER info;
    std::memcpy(&info, type->pbFormat, sizeof info);
    if (info.bmiHeader.biBitCount != 24 || info.bmiHeader.biWidth <= 0 || info.bmiHeader.biHeight == 0)
        return 0;
    width_ = info.bmiHeader.biWidth;
    // A positive height is a bottom-up bitmap, whose first row in memory is the picture's bottom
    // row.
    bottomUp_ = info.bmiHeader.biHeight > 0;
    height_ = bottomUp_ ? info.bmiHeader.biHeight : -info.bmiHeader.biHeight;
    pixelAspect_ = PixelAspectOf(info.bmiHeader);
    return 0;
}

reader::HRESULT PreviewPlayer::OnVideoSegment(REFERENCE_TIME start) {
    segmentStart_ = start;
    return 0;
}

reader::HRESULT PreviewPlayer::OnVideoSample(IMediaSample* sample) {
    // Holding: the one picture asked for has been sent, so further samples are dropped until the
    // graph pauses or Run clears the state.
    if (onePicture_ == kHoldingPictures) return 0;
    BYTE* data = nullptr;
    if (sample == nullptr || width_ == 0 || FAILED(sample->GetPointer(&data)) || data == nullptr)
        return 0;
    const int64_t stride = StrideOf(width_);
    // A sample shorter than its format says is skipped rather than read past its end.
    if (sample->GetActualDataLength() < stride * height_) return 0;

    auto picture = std::make_shared<PreviewPicture>();
    picture->width = width_;
    picture->height = height_;
    picture->displayAspect = DisplayAspect(width_, height_, pixelAspect_);
    // A picture without a stamp is taken as the segment's first.
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) start = 0;
    // The stamp is relative to the segment, so adding its start gives the position on the graph's
    // clock.
    picture->position = segmentStart_ + start;
    const size_t rowBytes = size_t(width_) * kBytesPerPixel;
    picture->bgr.resize(rowBytes * size_t(height_));
    for (int row = 0; row < height_; ++row) {
        // Bottom-up rows are read in reverse, so the buffer is always top-down.
        const int sourceRow = bottomUp_ ? height_ - 1 - row : row;
        std::memcpy(picture->bgr.data() + rowBytes * row, data + stride * sourceRow, rowBytes);
    }
    int waiting = kWaitingForPicture;
    // Only the first sample after ShowOnePicture swaps waiting for holding and is marked
    // onePicture; the swap is atomic because the dialog's thread also writes onePicture_.
    picture->onePicture = onePicture_.compare_exchange_strong(waiting, kHoldingPictures);
    // Called on the delivering thread; the receiver must move the picture to its own thread.
    if (pictureReady_) pictureReady_(std::move(picture));
    return 0;
}

}  // namespace ui
