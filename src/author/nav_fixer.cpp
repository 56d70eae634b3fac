/*
 * Rewrites the NAV pack of every scanned VOB unit so its presentation and search fields match the
 * finished layout, and writes each sector back into the output piece it came from. fix_nav_packs
 * walks a VobGroup's Vobs and their units in order. For each unit, build_nav_pack clears and
 * refills the unit's own nav_pack copy from the Vobu records, the Vob's stream tables and, for
 * menus with buttons, the owning Pgc. PieceWriter keeps one piece file open across consecutive
 * units and reopens only when the piece changes. Scanning and cell marking must have run first:
 * each unit needs a full sector in nav_pack, a cell_id and its cell's first and last indexes, and
 * the binary searches expect units ascending by sector and stream rows ascending by start time.
 */
#include "author/nav_fixer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>

#include "author/bytes.h"
#include "author/core_routines.h"
#include "author/diagnostics.h"
#include "author/ifo_layout.h"
#include "author/ifo_tables.h"
#include "author/output_folder.h"
#include "author/run_output.h"
#include "author/vob_scanner.h"

namespace author {

// Search distances in half-second units, multiplied by kHalfSecond ticks; index k gives the k-th
// forward and backward search entry, so 1 is half a second and 240 is two minutes.
const int vobu_search_distances[kSearchDistanceCount] = {1,  2,  3,  4,  5,  6,  7,   8,   9,  10,
                                                         11, 12, 13, 14, 15, 20, 60, 120, 240};

namespace {

// Byte positions of the NAV pack fields (within the 2048-byte sector).
namespace nav {
// PCI packet
constexpr int kPciSubstream = 44;
constexpr int kPciBodyStart = 45;
constexpr int kPciBodyEnd = 1024;  // one past the cleared PCI body
constexpr int kPciLbn = 45;
constexpr int kVobuStartTime = 57;
constexpr int kVobuEndTime = 61;
constexpr int kSequenceEndTime = 65;
constexpr int kPciCellElapsed = 69;
constexpr int kHighlightStatus = 141;
constexpr int kHighlightStart = 143;
constexpr int kHighlightEnd = 147;
constexpr int kButtonSelectEnd = 151;
constexpr int kButtonMode = 155;
constexpr int kButtonCount = 158;
constexpr int kNumericButtonCount = 159;
constexpr int kButtonColours = 163;
constexpr int kButtonTable = 187;
constexpr int kButtonEntryBytes = 18;
// DSI packet
constexpr int kDsiSubstream = 1030;
constexpr int kDsiBodyStart = 1031;
constexpr int kDsiBodyEnd = 2047;  // one past the cleared DSI body
constexpr int kNavScr = 1031;
constexpr int kDsiLbn = 1035;
constexpr int kVobuEndAddress = 1039;
constexpr int kReferenceEnds = 1043;
constexpr int kVobNumber = 1055;
constexpr int kCellNumber = 1058;
constexpr int kDsiCellElapsed = 1059;
constexpr int kVobVideoStart = 1075;
constexpr int kVobVideoEnd = 1079;
constexpr int kNextVideo = 1265;
constexpr int kForwardNearest = 1341;  // entry k at kForwardNearest - 4k
constexpr int kNextVobu = 1345;
constexpr int kPreviousVobu = 1349;
constexpr int kBackwardNearest = 1353;  // entry k at kBackwardNearest + 4k
constexpr int kPreviousVideo = 1429;
constexpr int kAudioSync = 1433;       // 2 bytes per audio track
constexpr int kSubpictureSync = 1449;  // 4 bytes per subpicture track
}  // namespace nav

// kAddressValid flags a target unit that has video; kVideoSkipped flags a search entry whose span
// passes over units with video.
constexpr uint32_t kAddressValid = 0x80000000;
constexpr uint32_t kVideoSkipped = 0x40000000;
// Numerically kNoVideoVobu is kNoVobu | kAddressValid; these are the words written when no unit of
// the same cell qualifies.
constexpr uint32_t kNoVobu = 0x3FFFFFFF;
constexpr uint32_t kNoVideoVobu = 0xBFFFFFFF;
constexpr uint32_t kNoSubpictureUnit = 0x7FFFFFFF;
constexpr uint32_t kSubpictureBefore = 0x80000000;
constexpr uint32_t kNoAudioSync = 0x3FFF;
constexpr uint32_t kAudioSyncBefore = 0x8000;
// An audio sync offset must lie strictly between -8192 and 8192 sectors; anything else is warned
// about and written as 0.
constexpr int32_t kAudioSyncRange = 8192;  // sectors either side of the VOB unit
constexpr int64_t kHalfSecond = 45000;     // ticks per unit of vobu_search_distances
// Distance indexes 15 to 18 (10 seconds and beyond) also get the skipped-video test.
constexpr int kLongDistancesFrom = 15;     // distance indexes with the skipped-video test
constexpr int kStatusEvery = 16;           // VOB units per status line

constexpr uint32_t kHighlightStatusNew = 1;
constexpr uint32_t kForever = 0xFFFFFFFF;
constexpr uint32_t kButtonModeValue = 0x1000;
constexpr uint8_t kAutoActionByte = 0x40;

// Keeps a start time plus or minus a search span inside int32, so a unit near either end of the
// tick range does not wrap before the lookup.
int32_t clamp_ticks(int64_t ticks) {
    return static_cast<int32_t>(std::clamp<int64_t>(ticks, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Absolute sector gap; callers mark the direction with a flag bit rather than a sign.
uint32_t sector_distance(const Vobu& from, const Vobu& to) {
    return static_cast<uint32_t>(std::llabs(int64_t(to.sector) - from.sector));
}

bool same_cell(const Vobu& a, const Vobu& b) { return a.cell_id == b.cell_id; }

// The first VOB unit with video after (step 1) or before (step -1) unit i, or -1.
int nearest_video_vobu(const Vob& vob, int i, int step) {
    const int n = static_cast<int>(vob.vobus.size());
    for (int j = i + step; j >= 0 && j < n; j += step)
        if (vob.vobus[j].has_video) return j;
    return -1;
}

// Offset to the nearest unit with video in the given direction, flagged valid. It is kNoVideoVobu
// when there is none or that unit lies in another cell, so these links never cross a cell
// boundary.
uint32_t video_link(const Vob& vob, int i, int step) {
    const int j = nearest_video_vobu(vob, i, step);
    if (j < 0 || !same_cell(vob.vobus[i], vob.vobus[j])) return kNoVideoVobu;
    return sector_distance(vob.vobus[i], vob.vobus[j]) | kAddressValid;
}

// Offset to the adjacent unit, carrying the valid bit only when that unit has video; kNoVobu at
// either end of the Vob or across a cell boundary.
uint32_t neighbour_link(const Vob& vob, int i, int step) {
    const int j = i + step;
    if (j < 0 || j >= static_cast<int>(vob.vobus.size()) || !same_cell(vob.vobus[i], vob.vobus[j]))
        return kNoVobu;
    return sector_distance(vob.vobus[i], vob.vobus[j]) |
           (vob.vobus[j].has_video ? kAddressValid : 0);
}

// For each distance, the target is the unit found by time within the current cell's unit range. A
// long-distance entry also tests for skipped video when its target moved more than one unit past
// the previous distance's target.
void write_search_tables(uint8_t* nav_pack, const Vob& vob, int i) {
    const Vobu& v = vob.vobus[i];
    int last_forward = i;
    int last_backward = i;
    for (int k = 0; k < kSearchDistanceCount; ++k) {
        // Example: k = 15 gives 20 × 45000 = 900000 ticks, 10 seconds either side of the unit's
        // start.
        const int64_t span = vobu_search_distances[k] * kHalfSecond;
        int forward = find_vobu_by_pts(vob, clamp_ticks(v.pts[0] + span), v.cell_first_vobu,
                                       v.cell_last_vobu);
        // From the cell's last unit, every forward entry points at i + 1, past the cell's range;
        // compute_vobu_search_offset writes kNoVobu for it when that index is past the Vob or in
        // another cell.
        if (i == v.cell_last_vobu) forward = i + 1;
        const int backward = find_vobu_by_pts(vob, clamp_ticks(v.pts[0] - span),
                                              v.cell_first_vobu, v.cell_last_vobu);
        const bool long_distance = k >= kLongDistancesFrom;
        // Forward entries run downward from kForwardNearest, so k = 18 sits 72 bytes below entry
        // 0; backward entries run upward from kBackwardNearest.
        put_u32(nav_pack + nav::kForwardNearest - 4 * k,
                compute_vobu_search_offset(vob, forward, i,
                                           long_distance && forward > last_forward + 1, kNoVobu));
        put_u32(nav_pack + nav::kBackwardNearest + 4 * k,
                compute_vobu_search_offset(vob, backward, i,
                                           long_distance && backward < last_backward - 1,
                                           kNoVobu));
        last_forward = forward;
        last_backward = backward;
    }
}

// Offset from this unit to the sector holding the track's audio for the unit's time span. It is
// kNoAudioSync when the track has no stream or no packet falls in the span. A negative gap is
// stored as its magnitude with kAudioSyncBefore: audio at sector 100 for a unit at 130 gives 30 |
// 0x8000 = 0x801E.
uint32_t audio_sync_address(const VobGroup& group, const Vob& vob, int i, int track) {
    const int slot = get_audio_stream_id(&group, track);
    if (slot < 0) return kNoAudioSync;
    const Vobu& v = vob.vobus[i];
    const int32_t sector = find_audio_sector(vob, slot, v.pts[0], v.pts[1]);
    if (sector < 0) return kNoAudioSync;
    const int64_t delta = int64_t(sector) - v.sector;
    if (delta <= -kAudioSyncRange || delta >= kAudioSyncRange) {
        emit("\nWARN: audio sector out of range: %lld (vobu #%d, pts %d)\n",
             static_cast<long long>(delta), i, v.pts[0]);
        return 0;
    }
    return delta >= 0 ? static_cast<uint32_t>(delta)
                      : (static_cast<uint32_t>(-delta) | kAudioSyncBefore);
}

// Index of the last row of the table that starts no later than `time`; 0 when none does.
size_t last_row_starting_by(const std::vector<StreamPtsRow>& rows, int32_t time) {
    // Requires rows ascending by start_pts. Example: starts 0, 3000, 6000 with time 4000 give
    // index 1. Time -5 gives 0 although row 0 starts later, so callers check the row's times
    // themselves.
    auto after = std::upper_bound(rows.begin(), rows.end(), time,
                                  [](int32_t t, const StreamPtsRow& row) { return t < row.start_pts; });
    return after == rows.begin() ? 0 : static_cast<size_t>(after - rows.begin()) - 1;
}

// Index of the last VOB unit that starts no later than `sector`, or -1.
int vobu_holding_sector(const Vob& vob, int32_t sector) {
    // Requires units ascending by sector; a sector before the first unit gives -1.
    auto after = std::upper_bound(vob.vobus.begin(), vob.vobus.end(), sector,
                                  [](int32_t s, const Vobu& v) { return s < v.sector; });
    return static_cast<int>(after - vob.vobus.begin()) - 1;
}

// The subpicture stream of a track: the stream mapped to it, or none.
int subpicture_slot(const VobGroup& group, int track) {
    // stream_number is 1-based, so stream 3 maps to slot 34, and 0 gives -1.
    const int stream = group.subpicture[track].stream_number;
    return stream > 0 ? kSubpictureSlotBase + stream - 1 : -1;
}

// Offset to the unit holding the subpicture packet that covers this unit's time. It is 0 when the
// track has no mapped stream or the stream has no rows. It is kNoSubpictureUnit when no packet
// covers the unit, or the packet sits in this unit or in another cell. kSubpictureBefore is set
// when the packet's unit comes earlier.
uint32_t subpicture_sync_address(const VobGroup& group, const Vob& vob, int i, int track) {
    const int slot = subpicture_slot(group, track);
    if (slot < 0 || slot >= kStreamSlots) return 0;
    const std::vector<StreamPtsRow>& rows = vob.streams[slot].rows;
    if (rows.empty()) return 0;
    const Vobu& v = vob.vobus[i];
    const size_t l = last_row_starting_by(rows, v.pts[0]);
    int target = i;  // no packet for this VOB unit
    const StreamPtsRow* packet = nullptr;
    // The row found overlaps the unit's span; if it ended before the unit, the next row is taken
    // when it starts inside the span.
    if (rows[l].start_pts < v.pts[1] && rows[l].end_pts >= v.pts[0]) {
        packet = &rows[l];
    } else if (rows[l].end_pts < v.pts[0]) {
        if (l + 1 < rows.size() && rows[l + 1].start_pts < v.pts[1]) packet = &rows[l + 1];
    }
    // Otherwise the stream's first packet comes after this VOB unit: nothing to synchronise.
    if (packet != nullptr) target = vobu_holding_sector(vob, packet->sector);
    if (target < 0 || target == i || !same_cell(vob.vobus[target], v)) return kNoSubpictureUnit;
    return sector_distance(v, vob.vobus[target]) | (target < i ? kSubpictureBefore : 0);
}

// Packs button i into its 18-byte table entry: the colour group in 2 bits, each coordinate in 10
// bits split across bytes, then 1-based neighbour numbers and an 8-byte command.
void write_button(uint8_t* entry, const Pgc& pgc, int i) {
    const PgcButton& b = pgc.buttons[i];
    const int n = static_cast<int>(pgc.buttons.size());
    if (b.auto_action == 0) {
        // Example: x1 = 100 (0x064) puts 0x06 in the low six bits of byte 0 and 0x4 in the high
        // nibble of byte 1.
        entry[0] = static_cast<uint8_t>((b.colour_group & 3) << 6 | ((b.x1 >> 4) & 0x3F));
        entry[1] = static_cast<uint8_t>((b.x1 & 0x0F) << 4 | ((b.x2 >> 8) & 3));
        entry[2] = static_cast<uint8_t>(b.x2 & 0xFF);
        entry[3] = static_cast<uint8_t>((b.y1 >> 4) & 0x3F);
        entry[4] = static_cast<uint8_t>((b.y1 & 0x0F) << 4 | ((b.y2 >> 8) & 3));
        entry[5] = static_cast<uint8_t>(b.y2 & 0xFF);
        // Fallback neighbours wrap by 1-based number and go to find_button_index with the named
        // neighbour. With 3 buttons, button 1 (i = 0) gets 3 above and left and 2 below and right;
        // button 3 (i = 2) gets 2 and 1.
        const int previous = i == 0 ? n : i;
        const int next = i + 1 == n ? 1 : i + 2;
        entry[6] = static_cast<uint8_t>(find_button_index(pgc, b.up.c_str(), previous));
        entry[7] = static_cast<uint8_t>(find_button_index(pgc, b.down.c_str(), next));
        entry[8] = static_cast<uint8_t>(find_button_index(pgc, b.left.c_str(), previous));
        entry[9] = static_cast<uint8_t>(find_button_index(pgc, b.right.c_str(), next));
    } else {
        // An auto-action button gets only this flag byte; its coordinates and neighbours stay zero
        // from the cleared PCI body.
        entry[3] = kAutoActionByte;
    }
    // The button's own command: "set the button number" so the PGC's command table can tell
    // which button was activated.
    write8(entry + 10, 0x71, 0x01, 0x00, 0x0F, 0x00, static_cast<uint8_t>(i + 1), 0x00, 0x0D);
}

// The highlight starts at the Vob's first unit start time and never ends. Both button counts hold
// the Pgc's button count, colours come from the Vob, and at most kMaxButtons entries are written.
void write_highlight(uint8_t* nav_pack, const Vob& vob) {
    const Pgc& pgc = *vob.owner;
    const int n = static_cast<int>(pgc.buttons.size());
    put_u16(nav_pack + nav::kHighlightStatus, kHighlightStatusNew);
    put_u32(nav_pack + nav::kHighlightStart, static_cast<uint32_t>(vob.vobus.front().pts[0]));
    put_u32(nav_pack + nav::kHighlightEnd, kForever);
    put_u32(nav_pack + nav::kButtonSelectEnd, kForever);
    put_u16(nav_pack + nav::kButtonMode, kButtonModeValue);
    nav_pack[nav::kButtonCount] = static_cast<uint8_t>(n);
    nav_pack[nav::kNumericButtonCount] = static_cast<uint8_t>(n);
    std::memcpy(nav_pack + nav::kButtonColours, vob.button_colours.data(), kButtonColourBytes);
    for (int i = 0; i < n && i < kMaxButtons; ++i)
        write_button(nav_pack + nav::kButtonTable + nav::kButtonEntryBytes * i, pgc, i);
}

// The piece file the fixer is writing into; consecutive VOB units of one piece share it.
class PieceWriter {
public:
    explicit PieceWriter(const std::string& base) : base_(base) {}
    // Only reached without close() when a fatal error unwinds; that error is already reported.
    ~PieceWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // A change of piece closes the previous file before opening the next; each sector lands
    // piece_sector × 2048 bytes into its piece.
    void write_sector(int piece, int32_t piece_sector, const uint8_t* sector) {
        if (piece != piece_) open(piece);
        // Widening to off_t before multiplying keeps a large piece_sector from overflowing int.
        const off_t at = off_t(piece_sector) * kSectorSize;
        const ssize_t written = pwrite(fd_, sector, kSectorSize, at);
        if (written != kSectorSize)
            fatal("\nERR:  Error writing %s: %s\n", name_.c_str(),
                  written < 0 ? std::strerror(errno) : "short write");
    }

    void close() {
        if (fd_ < 0) return;
        const int result = ::close(fd_);
        // Cleared before the result is checked, so the destructor never closes the same descriptor
        // a second time after a failed close.
        fd_ = -1;
        if (result != 0)
            fatal("\nERR:  Error writing %s: %s\n", name_.c_str(), std::strerror(errno));
    }

private:
    void open(int piece) {
        close();
        name_ = piece_file_name(base_, piece);
        // The scanner created every piece; one that is missing now is an error, not a new file.
        fd_ = open_output_file(name_, O_WRONLY);
        if (fd_ < 0) fatal("\nERR:  Error opening %s: %s\n", name_.c_str(), std::strerror(errno));
        // Another file put in the piece's place (a hard link to someone's file) is not fixed.
        if (!is_recorded_piece(name_, fd_))
            fatal("\nERR:  %s is no longer the piece this run wrote: it was replaced\n", name_.c_str());
        piece_ = piece;
    }

    std::string base_;
    std::string name_;
    int fd_ = -1;
    // Starts at -2 because -1 is itself a piece (the base name unchanged), so the first write
    // always opens a file.
    int piece_ = -2;  // matches no VOB unit
};

size_t total_vobus(const VobGroup& group) {
    size_t total = 0;
    for (const Vob* vob : group.vobs) total += vob->vobus.size();
    return total;
}

}  // namespace

// Encodes a search entry from unit current to unit target. With skip_test, kVideoSkipped is set
// when any unit strictly between the two, clamped to the Vob, has video. That bit is kept even
// when the target resolves to none_value because it is outside the Vob or in another cell.
uint32_t compute_vobu_search_offset(const Vob& vob, int target, int current, bool skip_test,
                                    uint32_t none_value) {
    const int n = static_cast<int>(vob.vobus.size());
    uint32_t skipped = 0;
    if (skip_test) {
        const int from = std::max(std::min(target, current) + 1, 0);
        const int to = std::min(std::max(target, current), n);  // exclusive
        for (int j = from; j < to; ++j)
            if (vob.vobus[j].has_video) {
                skipped = kVideoSkipped;
                break;
            }
    }
    if (target < 0 || target >= n || !same_cell(vob.vobus[target], vob.vobus[current]))
        return none_value | skipped;
    return sector_distance(vob.vobus[current], vob.vobus[target]) |
           (vob.vobus[target].has_video ? kAddressValid : 0) | skipped;
}

// Picks the last packet starting no later than start; returns -1 when the slot is out of range or
// empty, or when that packet starts after end.
int32_t find_audio_sector(const Vob& vob, int slot, int32_t start, int32_t end) {
    if (slot < 0 || slot >= kStreamSlots) return -1;
    const std::vector<StreamPtsRow>& rows = vob.streams[slot].rows;
    if (rows.empty()) return -1;
    const StreamPtsRow& row = rows[last_row_starting_by(rows, start)];
    return row.start_pts > end ? -1 : row.sector;
}

// Rebuilds unit i's NAV pack in place from the scanned records; fix_nav_packs then writes the
// result to disk.
void build_nav_pack(const VobGroup& group, Vob& vob, int i) {
    Vobu& v = vob.vobus[i];
    assert(v.nav_pack.size() == kSectorSize);
    uint8_t* nav_pack = v.nav_pack.data();
    // Read before the DSI body is cleared, since kNavScr lies inside the cleared range and is
    // rewritten from this value.
    const uint32_t scr = static_cast<uint32_t>(read_scr(nav_pack));

    std::memset(nav_pack + nav::kPciBodyStart, 0, nav::kPciBodyEnd - nav::kPciBodyStart);
    std::memset(nav_pack + nav::kDsiBodyStart, 0, nav::kDsiBodyEnd - nav::kDsiBodyStart);
    nav_pack[nav::kPciSubstream] = 0;
    nav_pack[nav::kDsiSubstream] = 1;

    // Presentation control
    const uint32_t elapsed =
        build_time_even(&group, int64_t(v.pts[0]) - vob.vobus[v.cell_first_vobu].pts[0]);
    // elapsed counts from the start of the unit's cell; the same value goes into both PCI and DSI.
    put_u32(nav_pack + nav::kPciLbn, static_cast<uint32_t>(v.sector));
    put_u32(nav_pack + nav::kVobuStartTime, static_cast<uint32_t>(v.pts[0]));
    put_u32(nav_pack + nav::kVobuEndTime, static_cast<uint32_t>(v.pts[1]));
    put_u32(nav_pack + nav::kSequenceEndTime,
            v.has_sequence_end ? static_cast<uint32_t>(v.video_pts[1]) : 0);
    put_u32(nav_pack + nav::kPciCellElapsed, elapsed);
    if (vob.owner != nullptr && !vob.owner->buttons.empty()) write_highlight(nav_pack, vob);

    // Search information
    put_u32(nav_pack + nav::kNavScr, scr);
    put_u32(nav_pack + nav::kDsiLbn, static_cast<uint32_t>(v.sector));
    // The end address and reference ends count sectors past the NAV pack: a unit from sector 500
    // to 730 stores 230.
    put_u32(nav_pack + nav::kVobuEndAddress, static_cast<uint32_t>(v.last_sector - v.sector));
    for (int k = 0; k < v.ref_count && k < 3; ++k)
        put_u32(nav_pack + nav::kReferenceEnds + 4 * k,
                static_cast<uint32_t>(v.ref_end[k] - v.sector));
    // cell_id is split back into its VOB number and cell number by the same shift that built it.
    put_u16(nav_pack + nav::kVobNumber, static_cast<uint32_t>(v.cell_id / ifo_layout::kCellIdVobShift));
    nav_pack[nav::kCellNumber] = static_cast<uint8_t>(v.cell_id % ifo_layout::kCellIdVobShift);
    put_u32(nav_pack + nav::kDsiCellElapsed, elapsed);
    put_u32(nav_pack + nav::kVobVideoStart, static_cast<uint32_t>(vob.vobus.front().pts[0]));
    put_u32(nav_pack + nav::kVobVideoEnd, static_cast<uint32_t>(vob.vobus.back().pts[1]));

    put_u32(nav_pack + nav::kNextVideo, video_link(vob, i, +1));
    put_u32(nav_pack + nav::kPreviousVideo, video_link(vob, i, -1));
    put_u32(nav_pack + nav::kNextVobu, neighbour_link(vob, i, +1));
    put_u32(nav_pack + nav::kPreviousVobu, neighbour_link(vob, i, -1));
    write_search_tables(nav_pack, vob, i);

    // Only the group's configured tracks get sync entries; the rest stay zero from the clear.
    for (int j = 0; j < group.audio_track_count && j < kMaxAudioTracks; ++j)
        put_u16(nav_pack + nav::kAudioSync + 2 * j, audio_sync_address(group, vob, i, j));
    for (int j = 0; j < group.subpicture_track_count && j < kMaxSubpictureTracks; ++j)
        put_u32(nav_pack + nav::kSubpictureSync + 4 * j, subpicture_sync_address(group, vob, i, j));
}

// Closes the last piece explicitly so a close failure is reported. Progress shows sector / 512 as
// MB because 512 sectors of 2048 bytes make a mebibyte: sector 10240 shows 20MB.
void fix_nav_packs(const std::string& base, VobGroup& group) {
    const size_t total = total_vobus(group);
    PieceWriter pieces(base);
    size_t written = 0;
    for (Vob* vob : group.vobs) {
        for (size_t i = 0; i < vob->vobus.size(); ++i) {
            Vobu& v = vob->vobus[i];
            build_nav_pack(group, *vob, static_cast<int>(i));
            pieces.write_sector(v.piece, v.piece_sector, v.nav_pack.data());
            ++written;
            // total is nonzero whenever this line runs, so the percentage never divides by zero.
            if (written % kStatusEvery == 0)
                emit("STAT: fixing VOBU at %dMB (%zu/%zu, %zu%%)\r", v.sector / 512, written, total,
                     written * 100 / total);
        }
    }
    pieces.close();
    // The 25 padding spaces overwrite the tail of the last carriage-return status line.
    if (total > 0) emit("STAT: fixed %zu VOBUS%25s", total, "");
    emit("\n");
}

}  // namespace author
