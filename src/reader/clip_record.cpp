/*
 * Probes a clip's file and turns the outcome into numbers or sentences. ReadMediaInfo first checks
 * that the path opens as a regular file and records its size and times. It then walks every output
 * stream the media detector reports, filling the video geometry, frame rate and length, and the
 * audio wave format and length. Last, it derives the file bit rate, frame count and full-length
 * range. FileChangedSinceProbe compares the file's current status with the recorded times.
 * FileProblem and ProbeFailureText give the wording for failures, and the two Truncate functions
 * carry every double-to-integer conversion.
 */
#include "reader/clip_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/com/class_table.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

namespace reader {

using namespace platform::com;
using namespace platform::dshow;

int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // The literal rounds to 2^63, the first double past the int64 range, so >= catches every value
    // that does not fit; 1e19 gives the maximum and -3.7 gives -3.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

int32_t TruncateToInt32(double value) {
    // Going through the 64-bit form settles NaN and huge values once; 3e9 becomes 3000000000 there
    // and is then clamped to the int32 maximum.
    const int64_t wide = TruncateToInt64(value);
    if (wide > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (wide < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(wide);
}

namespace {

constexpr int32_t kCannotOpen = 2;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t Nanoseconds(const struct timespec& time) {
    // A time of 2 s and 500 ns gives 2000000500.
    return int64_t(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

// The status of a regular file that can be opened for reading in `info`; the errno when there
// is none (EISDIR for a folder, EINVAL for anything else but a regular file), else 0. Opening
// without blocking and testing the type of what was opened keeps FIFOs and devices from
// hanging the probe.
int RegularFileStatus(const std::string& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fstat(fd, &info) != 0 ? errno
                      : S_ISDIR(info.st_mode) ? EISDIR
                      : !S_ISREG(info.st_mode) ? EINVAL
                                               : 0;
    ::close(fd);
    return error;
}

}  // namespace

std::string FileProblem(const std::string& path) {
    struct stat info {};
    switch (const int error = RegularFileStatus(path, info)) {
        // An openable regular file still fails when it has no bytes; any other file passes with an
        // empty string.
        case 0: return info.st_size == 0 ? "The file is empty." : "";
        case EISDIR: return "It is a folder, not a file.";
        case EINVAL: return "It is not a regular file.";
        default: return std::string("The file cannot be opened: ") + std::strerror(error) + ".";
    }
}

bool ClipRecord::FileChangedSinceProbe() const {
    // A zero modification time marks a record that was never probed, so nothing can be compared.
    if (FileModified == 0) return false;
    struct stat info {};
    // A file that cannot be looked at now counts as unchanged; FileProblem reports on it instead.
    if (::stat(Path.c_str(), &info) != 0) return false;
    return uint64_t(info.st_size) != FileSize || Nanoseconds(info.st_mtim) != FileModified ||
           Nanoseconds(info.st_ctim) != FileStatusChanged;
}

std::string ProbeFailureText(const std::string& path, int32_t result) {
    const std::string problem = FileProblem(path);
    // File-level faults are reported first, so an unreadable or empty file is not described as an
    // unknown format.
    if (!problem.empty()) return problem;
    if (result == VFW_E_UNKNOWN_FILE_TYPE) {
        return "No video or sound can be read from it (an unknown format, or a damaged or "
               "incomplete file).";
    }
    if (const int error = platform::com::ErrnoFromHresult(result)) {
        return std::string("The file cannot be read: ") + std::strerror(error) + ".";
    }
    char text[64];
    // Any other result is shown as its bit pattern in hexadecimal; the 64-byte buffer holds the
    // whole sentence.
    std::snprintf(text, sizeof text, "Its streams cannot be read (error 0x%08X).", unsigned(result));
    return text;
}

int32_t ClipRecord::ReadMediaInfo(const std::string& path) {
    Path = path;
    struct stat info {};
    // The specific errno is dropped here; callers get kCannotOpen and can ask FileProblem for the
    // reason.
    if (RegularFileStatus(path, info) != 0) return kCannotOpen;
    FileSize = uint64_t(info.st_size);
    FileModified = Nanoseconds(info.st_mtim);
    FileStatusChanged = Nanoseconds(info.st_ctim);

    ComPtr<IMediaDet> detector;
    HRESULT result = CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL, &detector);
    if (FAILED(result)) return result;
    result = detector->put_Filename(path.c_str());
    if (FAILED(result)) return result;

    // -1 stands for no video stream until the loop meets the first one.
    FirstVideoStream = -1;
    long count = 0;
    result = detector->get_OutputStreams(&count);
    // When get_OutputStreams fails, count stays 0 and no stream is examined.
    for (long i = 0; i < count; ++i) {
        detector->put_CurrentStream(i);
        GUID major{};
        result = detector->get_StreamType(&major);
        if (major == MEDIATYPE_Video) {
            if (FirstVideoStream < 0) FirstVideoStream = int32_t(i);
            HasVideo = 1;
            detector->get_FrameRate(&FrameRate);
            // A missing or sub-1 frame rate falls back to 25 frames per second.
            if (FrameRate < 1.0) FrameRate = 25.0;
            detector->get_StreamLength(&VideoLength);
            CMediaType type;
            result = detector->get_StreamMediaType(&type);
            if (SUCCEEDED(result)) {
                VideoSubtype = type.subtype;
                if (const auto* info = type.formattype == FORMAT_VideoInfo
                                           ? type.FormatAs<VIDEOINFOHEADER>()
                                           : nullptr) {
                    Width = info->bmiHeader.biWidth;
                    // Bottom-up bitmaps store a positive height and top-down ones a negative one;
                    // -480 becomes 480. The minimum int32 maps to the maximum because abs cannot
                    // represent its negation.
                    Height = info->bmiHeader.biHeight == std::numeric_limits<int32_t>::min()
                                 ? std::numeric_limits<int32_t>::max()
                                 : std::abs(info->bmiHeader.biHeight);
                    VideoBitRate = info->dwBitRate;
                }
            }
        } else if (major == MEDIATYPE_Audio) {
            HasAudio = 1;
            detector->get_StreamLength(&AudioLength);
            CMediaType type;
            result = detector->get_StreamMediaType(&type);
            if (SUCCEEDED(result)) {
                if (const auto* format = type.formattype == FORMAT_WaveFormatEx
                                             ? type.FormatAs<WAVEFORMATEX>()
                                             : nullptr) {
                    // Bytes of audio over the stream length: 176400 bytes per second for 2.5 s
                    // gives 441000.
                    AudioBytes = int32_t(uint32_t(
                        uint64_t(TruncateToInt64(double(format->nAvgBytesPerSec) * AudioLength))));
                    AudioChannels = format->nChannels;
                    AudioBitsPerSample = format->wBitsPerSample;
                    AudioSampleRate = format->nSamplesPerSec;
                }
            }
        }
    }

    if (FileSize != 0) {
        // The longer of the two stream lengths spans the file.
        const double length = AudioLength > VideoLength ? AudioLength : VideoLength;
        // A file whose streams have no length has no bit rate rather than an infinite one.
        if (length > 0.0 && std::isfinite(length)) {
            // The rate is computed in whole bytes per second and then multiplied by 8: 1000000
            // bytes over 8 s gives 125000, then 1000000 bits per second.
            BitRate = TruncateToInt32(TruncateToInt64(double(FileSize) / length) * 8.0);
        }
    }
    // 25 fps over 10.0 s of video gives 250 frames.
    FrameCount = TruncateToInt64(FrameRate * VideoLength);
    RangeStart = 0.0;
    RangeEnd = VideoLength;
    // result holds the status of the last detector call made, which becomes the probe's answer.
    return result;
}

}  // namespace reader
