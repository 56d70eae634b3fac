// Streams that the head of a file does not show: sound that begins minutes in, pictures too
// sparse for the first seconds to tell their size. The demultiplexer's stream finding looks at
// the first seconds only; a recording read whole meets such a stream further on, and learns its
// parameters from where it begins.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace platform::dshow {

// Whether a stream can be the clip's video or sound: a decoder reads it and its parameters (a
// picture size, a sample rate and channels) are known. Cover art never can.
bool Usable(const AVStream* stream);

// An audio or video stream that a decoder could read but whose parameters are not known yet.
bool Unfinished(const AVStream* stream);

// Finds the streams of the file at url anew from the byte `position` on (read through io, a
// context of its own), and completes each unfinished stream of `format`, the same file's
// demultiplexer, with the parameters found for the stream of the same id there. The analysis
// there is a long one, bounded by the usual number of bytes. Returns how many streams it
// completed; a read that fails shows in io's error.
int CompleteStreamsFrom(AVIOContext* io, const std::string& url, int64_t position,
                        AVFormatContext* format);

}  // namespace platform::dshow
