/*
 * Small helpers shared by the authoring engine. The frame-rate lookups and the BCD playback time
 * both derive from the group's MPEG frame_rate_code, which falls back to code 4 when it is out of
 * range. An audio track's stream slot is computed from its format and stream number. strsep cuts
 * option text in place. Directory listings wrap a DIR opened through openat and fdopendir, and are
 * owned by a unique_ptr whose closer deletes the wrapper, which in turn calls closedir.
 */
#include "author/core_routines.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "author/model.h"

namespace author {

namespace {

// Indexed by MPEG frame_rate_code; code 0 (not set) is taken as 30000/1001.
constexpr int kRateDenominator[9] = {0, 90090, 90000, 90000, 90090, 90000, 90000, 90090, 90000};
// Nominal frames per second for each code; get_frame_pts divides the tick rate by it. For example,
// code 3 gives 90000 / 25 = 3600 ticks per frame, and code 4 gives 90090 / 30 = 3003.
constexpr int kEvenRate[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
constexpr int kDefaultFrameRateCode = 4;

int frame_rate_code(const VobGroup* group) {
    const int code = group->video.frame_rate;
    return code >= 1 && code <= 8 ? code : kDefaultFrameRateCode;
}

constexpr int kNtscTimecodeRate = 30;
constexpr int kPalTimecodeRate = 25;
constexpr uint32_t kRateFlag30 = 3;
constexpr uint32_t kRateFlag25 = 1;

// Packs a value below 100 as two decimal digits: 59 gives 5 * 16 + 9 = 0x59.
uint32_t bcd(uint32_t value) { return (value / 10) * 16 + value % 10; }

}  // namespace

int get_rate_denominator(const VobGroup* group) { return kRateDenominator[frame_rate_code(group)]; }

int get_frame_pts(const VobGroup* group) {
    const int code = frame_rate_code(group);
    return kRateDenominator[code] / kEvenRate[code];
}

uint32_t build_time_bcd(int64_t ticks, int64_t rate_denominator) {
    // Only a denominator of exactly 90090 counts as 30 fps; every other value is encoded at 25
    // fps.
    const bool ntsc = rate_denominator == 90090;
    const int64_t fps = ntsc ? kNtscTimecodeRate : kPalTimecodeRate;
    const uint32_t flag = ntsc ? kRateFlag30 : kRateFlag25;
    // Half a frame and one tick round the time to the nearest frame.
    const int64_t n = ticks + rate_denominator / (2 * fps) + 1;
    const int64_t whole_seconds = n / rate_denominator;
    const int64_t frames = (n % rate_denominator) * fps / rate_denominator;
    const uint32_t s = static_cast<uint32_t>(whole_seconds);
    return bcd(s / 3600) << 24 | bcd((s / 60) % 60) << 16 | bcd(s % 60) << 8 |
           bcd(static_cast<uint32_t>(frames)) | flag << 6;
}

uint32_t build_time_even(const VobGroup* group, int64_t ticks) {
    return build_time_bcd(ticks, get_rate_denominator(group));
}

int get_audio_stream_id(const VobGroup* group, int track) {
    if (track < 0 || track >= kMaxAudioTracks) return -1;
    const AudioAttr& attr = group->audio[track];
    if (attr.stream_number == 0 || attr.format < 1 || attr.format > 4) return -1;
    // Eight slots per format, in format order. For example, format 2 with stream number 3 gives 8
    // + 2 = 10.
    return (attr.format - 1) * 8 + (attr.stream_number - 1);
}

void write8(uint8_t* buffer, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
            uint8_t b5, uint8_t b6, uint8_t b7) {
    const uint8_t bytes[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
    std::memcpy(buffer, bytes, sizeof bytes);
}

char* strsep(char** text, const char* delimiters) {
    if (text == nullptr || *text == nullptr || **text == '\0') return nullptr;
    char* start = *text;
    char* p = start + std::strcspn(start, delimiters);
    // Leaving *text on the terminator when no delimiter is found makes the next call return null.
    if (*p != '\0') {
        *p = '\0';
        *text = p + 1;
    } else {
        *text = p;
    }
    return start;
}

// Owns its DIR and closes it on destruction. Copying is deleted, so a DIR is never closed twice.
class DirListing {
public:
    explicit DirListing(DIR* dir) : dir_(dir) {}
    ~DirListing() { ::closedir(dir_); }
    DirListing(const DirListing&) = delete;
    DirListing& operator=(const DirListing&) = delete;

    const char* next() {
        const dirent* entry = ::readdir(dir_);
        return entry != nullptr ? entry->d_name : nullptr;
    }

private:
    DIR* dir_;
};

void DirListingCloser::operator()(DirListing* listing) const { delete listing; }

DirListingPtr opendir(const char* name) { return opendir_at(AT_FDCWD, name); }

DirListingPtr opendir_at(int folder, const char* name) {
    if (name == nullptr || *name == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    // O_DIRECTORY makes a name that is not a directory fail here, and the descriptor is passed to
    // fdopendir.
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // errno is saved across close so the caller sees why fdopendir failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return DirListingPtr(new DirListing(dir));
}

const char* readdir(DirListing* listing) {
    if (listing == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return listing->next();
}

}  // namespace author
