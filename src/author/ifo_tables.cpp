/*
 * Builds the byte tables of the information files from the authored VOB units and program chains,
 * along with the lookups those tables rest on. Cell lookups binary-search each VOB's units by cell
 * id (VOB id times kCellIdVobShift plus cell number) and by presentation time, so the units must
 * be sorted by both. A chain's playing time is summed cell by cell in source order, and the time
 * map samples that time at even steps. Each writer returns a buffer padded to whole sectors, with
 * its count and last-byte offset filled in last by finish_table. tmapt_size must predict
 * write_tmapt's unpadded length exactly, because the layout uses it instead of building the map.
 */
#include "author/ifo_tables.h"

#include <algorithm>
#include <cinttypes>

#include "author/core_routines.h"
#include "author/diagnostics.h"
#include "author/ifo_layout.h"

namespace author {

namespace {

using namespace ifo_layout;

// Title search pointer entry.
constexpr size_t kTtEntryBytes = 12;
constexpr uint8_t kTitleTypeUopsPermitted = 0x3c;
// Sector addresses are 32 bits wide.
constexpr uint64_t kAddressableSectors = uint64_t(1) << 32;

// Time map.
constexpr int kMaxTimeMapEntries = 2040;
// Only the top byte of this flag is used: it is ORed into the first byte of a time map entry.
constexpr uint32_t kTimeMapDiscontinuity = 0x80000000u;

int vobu_total(const Vob& vob) { return static_cast<int>(vob.vobus.size()); }

// Fills the count and end address of a table whose bytes are complete, then pads it.
void finish_table(ByteBuffer& table, size_t count) {
    // A larger count would be truncated by the 16-bit field, so it stops the run. The last-byte
    // offset is taken before padding, so it points at the table's real end rather than at the
    // sector fill.
    if (count > 0xffff) fatal("ERR:  Table of %zu entries does not fit a 16-bit count\n", count);
    table.set_u16(kTableCount, static_cast<uint32_t>(count));
    table.set_u32(kTableLastByte, static_cast<uint32_t>(table.size() - 1));
    table.pad_to_multiple(kSectorSize);
}

// The DVD cells [first, end) of one source cell and their playing time.
int64_t source_cell_ticks(const PgcSource& source, const Cell& cell) {
    // A source without a VOB adds no time. The sum is in presentation-time ticks, because
    // get_cell_sectors returns a span of PTS values, taken over cell numbers from first_cell up to
    // but not including end_cell.
    if (source.vob == nullptr) return 0;
    int64_t ticks = 0;
    for (int c = cell.first_cell; c < cell.end_cell; ++c) ticks += get_cell_sectors(*source.vob, c);
    return ticks;
}

// Maps a 1-based attribute code to its 0-based field value, and zero or negative codes give 0. For
// example, resolution 3 becomes 2, which video_attribute_word places in bits 2 and 3 as 0x8.
uint32_t low_code(int code) { return code > 0 ? static_cast<uint32_t>(code - 1) : 0; }

// Each multi-bit field is masked to its width before shifting, so an out-of-range widescreen or
// resolution code cannot spill into the neighbouring bits.
uint32_t video_attribute_word(const VideoAttr& video) {
    uint32_t word = 0;
    if (video.mpeg_version == 2) word |= 1u << 14;
    if (video.tv_standard == 2) word |= 1u << 12;
    if (video.aspect == 2) word |= 3u << 10;
    word |= (static_cast<uint32_t>(video.widescreen) & 3u) << 8;
    if (video.caption & 1) word |= 1u << 7;
    if (video.caption & 2) word |= 1u << 6;
    word |= (low_code(video.resolution) & 3u) << 2;
    return word;
}

void write_audio_entry(ByteBuffer& header, size_t at, const AudioAttr& audio) {
    // The language bytes are written only when language_flag is 2; otherwise those two bytes are
    // left as the header already holds them.
    const bool has_language = audio.language_flag == 2;
    uint32_t coding = (low_code(audio.format) & 3u) << 6;
    if (has_language) coding |= 0x04;
    if (audio.surround) coding |= 0x02;
    header.set_u8(at, coding);
    header.set_u8(at + 1, (low_code(audio.quantisation) & 3u) << 6 |
                              (low_code(audio.sampling_rate) & 3u) << 4 |
                              (low_code(audio.channels) & 7u));
    if (has_language) {
        header.set_u8(at + 2, static_cast<uint8_t>(audio.language[0]));
        header.set_u8(at + 3, static_cast<uint8_t>(audio.language[1]));
    }
    if (audio.surround) header.set_u8(at + 7, 8);
}

void write_subpicture_entry(ByteBuffer& header, size_t at, const SubpictureAttr& subpicture) {
    // A subpicture whose language_flag is not 2 leaves its whole entry untouched.
    if (subpicture.language_flag != 2) return;
    header.set_u8(at, 1);
    header.set_u8(at + 2, static_cast<uint8_t>(subpicture.language[0]));
    header.set_u8(at + 3, static_cast<uint8_t>(subpicture.language[1]));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

int find_cell_first_vobu(const Vob& vob, int cell_number) {
    // Lower-bound search for the first unit whose cell id is at least the key, which relies on
    // cell ids never decreasing along vobus. A key below every unit gives 0 and one above every
    // unit gives count, so callers can use the result as an end index. Example: VOB 2, cell 3
    // gives key 515, and with ids 514, 515, 515, 516 the search returns 1.
    const int count = vobu_total(vob);
    if (count == 0) return 0;
    const int key = vob.vob_id * kCellIdVobShift + cell_number;
    if (key < vob.vobus.front().cell_id) return 0;
    if (key > vob.vobus.back().cell_id) return count;
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (key <= vob.vobus[mid].cell_id) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

int64_t get_cell_sectors(const Vob& vob, int cell_number) {
    // The cell's units are [a, b), where b is the first unit of the next cell number. An empty
    // range gives 0; otherwise the span runs from the first unit's start PTS to the last unit's
    // end PTS.
    const int a = find_cell_first_vobu(vob, cell_number);
    const int b = find_cell_first_vobu(vob, cell_number + 1);
    if (a >= b) return 0;
    return int64_t(vob.vobus[b - 1].pts[1]) - vob.vobus[a].pts[0];
}

int find_vobu_by_pts(const Vob& vob, int32_t pts, int lo, int hi) {
    // Returns the last index in [lo, hi] whose start PTS is at most pts. It returns lo - 1 when
    // pts precedes vobus[lo] or the range is empty, and hi + 1 when pts is at or past vobus[hi]'s
    // end.
    if (hi < lo) return lo - 1;
    if (pts < vob.vobus[lo].pts[0]) return lo - 1;
    if (pts >= vob.vobus[hi].pts[1]) return hi + 1;
    while (lo < hi) {
        // Rounding mid up keeps the step lo = mid from looping forever when hi is lo + 1.
        const int mid = (lo + hi + 1) / 2;
        if (pts < vob.vobus[mid].pts[0]) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return lo;
}

int64_t pgc_total_sectors(const Pgc& pgc) {
    // Total playing time of the chain in PTS ticks, summed over every cell of every source.
    int64_t ticks = 0;
    for (const PgcSource* source : pgc.sources)
        for (const Cell& cell : source->cells) ticks += source_cell_ticks(*source, cell);
    return ticks;
}

const Vobu* find_vobu_at_time(const Pgc& pgc, int64_t t) {
    for (const PgcSource* source : pgc.sources) {
        if (source->vob == nullptr) continue;
        const Vob& vob = *source->vob;
        const int count = vobu_total(vob);
        // Walks the cells in playback order, subtracting each cell's length from t until t falls
        // inside one. Example: with cells of 100 and 200 ticks, t = 150 lands in the second cell
        // at offset 50. A cell whose first unit lies past the VOB's end is skipped.
        for (const Cell& cell : source->cells) {
            const int first = find_cell_first_vobu(vob, cell.first_cell);
            if (first >= count) continue;
            // A negative t returns the first unit of the first cell that has any units.
            if (t < 0) return &vob.vobus[first];
            const int64_t length = source_cell_ticks(*source, cell);
            if (t < length) {
                const int64_t pts = vob.vobus[first].pts[0] + t;
                int found = find_vobu_by_pts(vob, static_cast<int32_t>(pts), first, count - 1);
                // The clamp keeps the result between the cell's first unit and the VOB's last,
                // even when the PTS falls before or past the searched units.
                return &vob.vobus[std::clamp(found, first, count - 1)];
            }
            t -= length;
        }
    }
    return nullptr;
}

uint32_t get_vobs_sectors(const VobGroup& group) {
    // Sector count of the group: one past the last sector of the last VOB that has units, skipping
    // empty VOBs from the back. The result is 0 if no VOB has units.
    for (auto it = group.vobs.rbegin(); it != group.vobs.rend(); ++it)
        if (!(*it)->vobus.empty()) return static_cast<uint32_t>((*it)->vobus.back().last_sector) + 1;
    return 0;
}

size_t vobu_count(const VobGroup& group) {
    size_t count = 0;
    for (const Vob* vob : group.vobs) count += vob->vobus.size();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Time map
// ---------------------------------------------------------------------------------------------

namespace {

struct TimeMapShape {
    int unit = 1;     // seconds per entry
    int entries = 0;
};

TimeMapShape time_map_shape(const Pgc& pgc, int rate_denominator) {
    // Whole seconds of playing time. The unit is the ceiling of seconds over kMaxTimeMapEntries,
    // so the entry count never exceeds that cap. Example: 5000 s gives unit 3 and 1666 entries,
    // while under one second gives unit 1 and no entries.
    const int64_t seconds = pgc_total_sectors(pgc) / rate_denominator;
    TimeMapShape shape;
    shape.unit = seconds == 0 ? 1 : static_cast<int>((seconds + kMaxTimeMapEntries - 1) / kMaxTimeMapEntries);
    shape.entries = static_cast<int>(seconds / shape.unit);
    return shape;
}

}  // namespace

size_t tmapt_size(const PgcGroup& titles) {
    const int denominator = get_rate_denominator(titles.vob_group);
    // Must equal the unpadded length write_tmapt produces: the header, one 4-byte pointer per
    // chain, then each map's 4-byte header and 4 bytes per entry.
    size_t size = kTableHeaderBytes + 4 * titles.pgcs.size();
    for (const Pgc* pgc : titles.pgcs) size += 4 + 4 * size_t(time_map_shape(*pgc, denominator).entries);
    return size;
}

ByteBuffer write_tmapt(const PgcGroup& titles) {
    const int denominator = get_rate_denominator(titles.vob_group);
    const int frame = get_frame_pts(titles.vob_group);
    // The pointer slots are allocated up front. Each map is appended at the buffer's current end,
    // and its offset is stored in slot i.
    ByteBuffer table(kTableHeaderBytes + 4 * titles.pgcs.size());
    for (size_t i = 0; i < titles.pgcs.size(); ++i) {
        const Pgc& pgc = *titles.pgcs[i];
        const TimeMapShape shape = time_map_shape(pgc, denominator);
        const size_t map = table.size();
        table.set_u32(kTableHeaderBytes + 4 * i, static_cast<uint32_t>(map));
        table.set_u8(map, static_cast<uint32_t>(shape.unit));
        table.set_u16(map + 2, static_cast<uint32_t>(shape.entries));
        const Vobu* previous = nullptr;
        for (int k = 1; k <= shape.entries; ++k) {
            // Sample k is taken one frame before the end of the k-th unit of seconds.
            const int64_t t = int64_t(k) * shape.unit * denominator - frame;
            const Vobu* vobu = find_vobu_at_time(pgc, t);
            if (vobu == nullptr) vobu = previous;  // never past the end: t stays inside the Pgc
            // Entry k sits at map + 4k, so the entries begin right after the map's 4-byte header.
            const size_t entry = map + 4 * size_t(k);
            table.set_u32(entry, vobu ? static_cast<uint32_t>(vobu->sector) : 0);
            // When the sampled unit changes cell, the previous entry is flagged by ORing the
            // flag's top byte into that entry's first byte.
            if (previous != nullptr && vobu != nullptr && previous->cell_id != vobu->cell_id)
                table.or_u8(entry - 4, kTimeMapDiscontinuity >> 24);
            previous = vobu;
        }
        table.reserve_to(map + 4 + 4 * size_t(shape.entries));
    }
    finish_table(table, titles.pgcs.size());
    return table;
}

// ---------------------------------------------------------------------------------------------
// Cell address table and VOB unit map
// ---------------------------------------------------------------------------------------------

ByteBuffer write_c_adt(const VobGroup& group) {
    // Writes one entry per run of consecutive units that share a cell id, and a run also restarts
    // at each VOB's first unit. The entry's first sector comes from the run's first unit. Its last
    // sector is rewritten for every unit, so it ends as the run's last. Example: cell id 515
    // stores VOB id 2 and cell 3.
    ByteBuffer table(kTableHeaderBytes);
    size_t entries = 0;
    size_t open_entry = 0;
    for (const Vob* vob : group.vobs) {
        for (size_t v = 0; v < vob->vobus.size(); ++v) {
            const Vobu& vobu = vob->vobus[v];
            if (v == 0 || vobu.cell_id != vob->vobus[v - 1].cell_id) {
                open_entry = table.append_zeros(kCellAddressBytes);
                ++entries;
                table.set_u16(open_entry + kAddressVobId, static_cast<uint32_t>(vobu.cell_id / kCellIdVobShift));
                table.set_u8(open_entry + kAddressCell, static_cast<uint32_t>(vobu.cell_id % kCellIdVobShift));
                table.set_u32(open_entry + kAddressFirst, static_cast<uint32_t>(vobu.sector));
            }
            table.set_u32(open_entry + kAddressLast, static_cast<uint32_t>(vobu.last_sector));
        }
    }
    finish_table(table, entries);
    return table;
}

ByteBuffer write_vobu_admap(const VobGroup& group) {
    ByteBuffer table;
    // The leading word is the offset of the table's last byte: 4 header bytes plus 4 per unit,
    // minus one. For example, 10 units give 43.
    table.append_u32(static_cast<uint32_t>(4 * vobu_count(group) + 3));
    for (const Vob* vob : group.vobs)
        for (const Vobu& vobu : vob->vobus) table.append_u32(static_cast<uint32_t>(vobu.sector));
    table.pad_to_multiple(kSectorSize);
    return table;
}

// ---------------------------------------------------------------------------------------------
// Title tables
// ---------------------------------------------------------------------------------------------

ByteBuffer write_vts_ptt_srpt(const PgcGroup& titles) {
    const size_t title_count = titles.pgcs.size();
    ByteBuffer table(kTableHeaderBytes + 4 * title_count);
    for (size_t i = 0; i < title_count; ++i) {
        // Each title's pointer is the buffer's length when its chapters begin, so its chapter
        // entries follow the pointer directly.
        table.set_u32(kTableHeaderBytes + 4 * i, static_cast<uint32_t>(table.size()));
        // Programs are numbered from 1 across all sources, counting every non-empty cell that is
        // not plain. Only chapter cells get an entry, holding the title number and that program
        // number. A non-plain, non-chapter cell between two chapters makes them programs 1 and 3.
        int program = 1;
        for (const PgcSource* source : titles.pgcs[i]->sources) {
            for (const Cell& cell : source->cells) {
                if (cell.first_cell == cell.end_cell || cell.kind == kCellPlain) continue;
                if (cell.kind == kCellChapter) {
                    const size_t entry = table.append_zeros(4);
                    table.set_u16(entry, static_cast<uint32_t>(i + 1));
                    table.set_u16(entry + 2, static_cast<uint32_t>(program));
                }
                ++program;
            }
        }
    }
    finish_table(table, title_count);
    return table;
}

ByteBuffer write_tt_srpt(const std::vector<TitlesetInfo>& titlesets, uint32_t first_sector) {
    ByteBuffer table(kTableHeaderBytes);
    size_t titles = 0;
    // Summed wider than an address, so that a disc too large to address is refused rather than
    // given start sectors that wrap round to the disc's beginning.
    uint64_t start = first_sector;
    // Each titleset starts where the previous one ended, beginning at first_sector. All of its
    // titles share that start sector. Titlesets and titles are both numbered from 1, and
    // chapter_counts must hold at least title_count values.
    for (size_t k = 0; k < titlesets.size(); ++k) {
        const TitlesetInfo& info = titlesets[k];
        if (start + info.size_sectors > kAddressableSectors)
            fatal("ERR:  Titleset %zu would end at sector %" PRIu64 ", past the %" PRIu64
                  " sectors a disc can address\n",
                  k + 1, start + info.size_sectors - 1, kAddressableSectors);
        for (int t = 0; t < info.title_count; ++t) {
            const size_t entry = table.append_zeros(kTtEntryBytes);
            table.set_u8(entry, kTitleTypeUopsPermitted);
            table.set_u8(entry + 1, 1);  // angles
            table.set_u16(entry + 2, static_cast<uint32_t>(info.chapter_counts[t]));
            table.set_u8(entry + 6, static_cast<uint32_t>(k + 1));
            table.set_u8(entry + 7, static_cast<uint32_t>(t + 1));
            table.set_u32(entry + 8, static_cast<uint32_t>(start));
            ++titles;
        }
        start += info.size_sectors;
    }
    finish_table(table, titles);
    return table;
}

// ---------------------------------------------------------------------------------------------
// Stream attributes
// ---------------------------------------------------------------------------------------------

void write_stream_attributes(ByteBuffer& header, size_t offset, const VobGroup& group) {
    header.set_u16(offset + kAttrVideo, video_attribute_word(group.video));
    // The counts are masked to a byte, while entries are written only up to kMaxAudioTracks and
    // kMaxSubpictureTracks.
    header.set_u16(offset + kAttrAudioCount, static_cast<uint32_t>(group.audio_track_count) & 0xff);
    for (int i = 0; i < group.audio_track_count && i < kMaxAudioTracks; ++i)
        write_audio_entry(header, offset + kAttrAudio + kAudioEntryBytes * i, group.audio[i]);
    header.set_u16(offset + kAttrSubpictureCount,
                   static_cast<uint32_t>(group.subpicture_track_count) & 0xff);
    for (int i = 0; i < group.subpicture_track_count && i < kMaxSubpictureTracks; ++i)
        write_subpicture_entry(header, offset + kAttrSubpicture + kSubpictureEntryBytes * i,
                               group.subpicture[i]);
}

}  // namespace author
