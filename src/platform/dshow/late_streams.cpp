#include "platform/dshow/late_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::dshow {
namespace {

// Long enough for a stream of one picture every few seconds to show its size; the number of
// bytes analysed stays the usual one, so this costs nothing where the streams show early.
constexpr int64_t kLongAnalysis = 60 * int64_t(AV_TIME_BASE);

bool IsAudioOrVideo(const AVCodecParameters* par) {
    return par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO;
}

const AVStream* StreamWithId(const AVFormatContext* format, int id) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->id == id) return format->streams[i];
    }
    return nullptr;
}

// Takes over what the finding found of a stream; the demultiplexer keeps its own clock.
bool CompleteFrom(AVStream* stream, const AVStream* found) {
    if (avcodec_parameters_copy(stream->codecpar, found->codecpar) < 0) return false;
    stream->avg_frame_rate = found->avg_frame_rate;
    stream->r_frame_rate = found->r_frame_rate;
    stream->sample_aspect_ratio = found->sample_aspect_ratio;
    return true;
}

int CompleteUnfinished(AVFormatContext* format, const AVFormatContext* found) {
    int completed = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (!Unfinished(stream)) continue;
        const AVStream* there = StreamWithId(found, stream->id);
        if (there == nullptr || there->codecpar->codec_type != stream->codecpar->codec_type ||
            !Usable(there)) {
            continue;
        }
        if (CompleteFrom(stream, there)) ++completed;
    }
    return completed;
}

}  // namespace

bool Usable(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (avcodec_find_decoder(par->codec_id) == nullptr) return false;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Cover art rides in a video stream of one picture; it is not the clip's video.
        return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 && par->width > 0 &&
               par->height > 0;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    }
    return false;
}

bool Unfinished(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    return IsAudioOrVideo(par) && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
           avcodec_find_decoder(par->codec_id) != nullptr && !Usable(stream);
}

int CompleteStreamsFrom(AVIOContext* io, const std::string& url, int64_t position,
                        AVFormatContext* format) {
    AVFormatContext* there = avformat_alloc_context();
    if (there == nullptr) return 0;
    there->pb = io;
    there->skip_initial_bytes = position;
    there->max_analyze_duration = kLongAnalysis;
    // The same demultiplexer: a file's middle need not look like the start of one.
    if (avformat_open_input(&there, url.c_str(), format->iformat, nullptr) < 0) return 0;
    const int completed =
        avformat_find_stream_info(there, nullptr) >= 0 ? CompleteUnfinished(format, there) : 0;
    avformat_close_input(&there);
    return completed;
}

}  // namespace platform::dshow
