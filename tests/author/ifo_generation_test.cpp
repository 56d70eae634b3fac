// Model completion by the generation drivers, titleset numbering and the table of contents'
// reading of titleset information files.
#include "author/generation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "author/diagnostics.h"
#include "author/disc_support.h"
#include "author/ifo_fixtures.h"
#include "author/ifo_writer.h"
#include "author/titleset_readback.h"
#include "author/vm/vm_statement.h"

namespace author {
namespace {

using ::testing::HasSubstr;
using testing::EngineTest;
using testing::TempDir;

// Builds a source for the named file with `cells` cells, where cell c spans c to c + 1.0. Only the
// first cell takes `kind`; the rest are plain. It attaches the source to the PGC and returns it.
// For example, cells = 2 gives cells [0, 1) of `kind` and [1, 2) plain.
PgcSource* file_source(Pgc* pgc, const char* name, int cells = 1, int kind = kCellChapter) {
    PgcSource* source = source_create();
    source_set_file(source, name);
    for (int c = 0; c < cells; ++c) source_add_cell(source, c, c + 1.0, c == 0 ? kind : kCellPlain, 0, nullptr);
    pgc_add_source(pgc, source);
    return source;
}

// Shares EngineTest's setup and adds no state of its own.
class Generation : public EngineTest {};

// validate_pgc_group puts a pause of 255 only on the last cell of a PGC that has no post commands.
// In the PGC named plain that is the second cell of b.vob, which file_source spans from 1.0 to
// 2.0. The cell ahead of it keeps 0. The PGC that ends in post commands gets no still at all.
TEST_F(Generation, ChainsWithoutPostCommandsEndOnAnInfiniteStill) {
    PgcGroup* titles = pgc_group_create(kGroupVts);
    Pgc* plain = pgc_create();
    file_source(plain, "a.vob");
    file_source(plain, "b.vob", 2);
    Pgc* with_post = pgc_create();
    file_source(with_post, "c.vob");
    with_post->post_commands = std::make_shared<VmStatement>();
    titles->pgcs = {plain, with_post};
    validate_pgc_group(titles);
    // sources[1] is b.vob, and cells[1] is its second and last cell, so the chain ends here.
    EXPECT_EQ(plain->sources[1]->cells[1].pause, 255);
    EXPECT_EQ(plain->sources[0]->cells[0].pause, 0);
    EXPECT_EQ(with_post->sources[0]->cells[0].pause, 0);
}

// A source with no cells is warned about and kept in its place. The first real cell is marked
// plain, so validation must promote it to a chapter.
TEST_F(Generation, FirstCellBecomesAChapterWithAWarning) {
    PgcGroup* titles = pgc_group_create(kGroupVts);
    Pgc* pgc = pgc_create();
    PgcSource* empty = source_create();
    source_set_file(empty, "none.vob");
    pgc_add_source(pgc, empty);
    // This source lands at index 1, after the empty none.vob, which is why the check below reads
    // sources[1].
    file_source(pgc, "a.vob", 1, kCellPlain);
    titles->pgcs = {pgc};
    ::testing::internal::CaptureStderr();
    validate_pgc_group(titles);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(messages, HasSubstr("WARN: Source has no cells (none.vob) in PGC 0\n"));
    EXPECT_THAT(messages, HasSubstr("WARN: First cell is not marked as a chapter in PGC 0, setting chapter flag\n"));
    EXPECT_EQ(pgc->sources[1]->cells[0].kind, kCellChapter);
}

// The menu group holds both a forbidden entry and a duplicate. Both messages must appear in the
// captured output before FatalError ends the run, so validation collects its errors instead of
// stopping at the first.
TEST_F(Generation, EntryErrorsAreAllReportedBeforeTheRunStops) {
    PgcGroup* menus = pgc_group_create(kGroupVtsm);
    Pgc* first = pgc_create();
    pgc_add_entry(first, "title");
    Pgc* second = pgc_create();
    pgc_add_entry(second, "root");
    Pgc* third = pgc_create();
    pgc_add_entry(third, "root");
    menus->pgcs = {first, second, third};
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(validate_pgc_group(menus), FatalError);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(messages, HasSubstr("ERR:  Entry title is not allowed for menu type VTSM\n"));
    EXPECT_THAT(messages, HasSubstr("ERR:  Multiple definitions for entry root, 2nd occurance in PGC #2\n"));
}

// Two PGCs without buttons on menu.vob end up sharing one VOB object and one palette object,
// compared by identity. The PGC with a button gets a VOB and palette of its own. That makes two
// VOBs for three PGCs.
TEST_F(Generation, ButtonlessMenusShareOneVobAndItsPalette) {
    MenuGroup* menus = menu_group_create();
    PgcGroup* group = pgc_group_create(kGroupVtsm);
    Pgc* first = pgc_create();
    file_source(first, "menu.vob");
    pgc_set_palette_entry(first, 3, 0x00ff8080);
    Pgc* second = pgc_create();
    file_source(second, "menu.vob");
    Pgc* with_buttons = pgc_create();
    file_source(with_buttons, "menu.vob");
    pgc_add_button(with_buttons, "play", nullptr);
    group->pgcs = {first, second, with_buttons};
    collect_vob_group(menus->vob_group, group);
    ASSERT_EQ(menus->vob_group->vobs.size(), 2u);
    EXPECT_EQ(first->sources[0]->vob, second->sources[0]->vob);
    EXPECT_NE(with_buttons->sources[0]->vob, first->sources[0]->vob);
    EXPECT_EQ(second->palette, first->palette);
    ASSERT_TRUE(with_buttons->palette);
    // The button PGC's own palette does not inherit entry 3 set on the first PGC; the entry stays
    // kPaletteUnset.
    EXPECT_EQ((*with_buttons->palette)[3], kPaletteUnset);
    EXPECT_EQ(menus->vob_group->pgcs.size(), 3u);
}

// Both PGCs on the shared VOB set palette entry 0 themselves. The warning is printed once from
// each side, 0 against 1 and then 1 against 0. The exact comparison also proves nothing else is
// printed.
TEST_F(Generation, ConflictingPalettesOnOneVobAreWarnedBothWays) {
    PgcGroup* group = pgc_group_create(kGroupVtsm);
    Pgc* first = pgc_create();
    file_source(first, "menu.vob");
    pgc_set_palette_entry(first, 0, 1);
    Pgc* second = pgc_create();
    file_source(second, "menu.vob");
    pgc_set_palette_entry(second, 0, 1);
    group->pgcs = {first, second};
    ::testing::internal::CaptureStderr();
    collect_vob_group(vob_group_create(), group);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "WARN: Conflict in colormap between PGC 0 and 1\n"
                        "WARN: Conflict in colormap between PGC 1 and 0\n");
}

// pick_vts_number takes the lowest number with no VTS_nn_0.IFO. Nothing present gives 1, {1, 2}
// gives 3, and the gap in {1, 3} gives 2. The files hold one zero byte each, so only their names
// count.
TEST_F(Generation, TitlesetNumberIsTheFirstFreeOne) {
    struct Case { std::vector<int> existing; int expected; };
    for (const Case& c : {Case{{}, 1}, Case{{1, 2}, 3}, Case{{1, 3}, 2}}) {
        // A fresh directory for each case keeps the files of one case from filling numbers in the
        // next.
        TempDir dir;
        std::filesystem::create_directories(dir / "VIDEO_TS");
        for (int n : c.existing) {
            char name[32];
            std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02d_0.IFO", n);
            testing::write_file(dir / name, {0});
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(pick_vts_number(dir.path()), c.expected);
        char expected[32];
        // The STAT line prints the chosen number as two digits, for example "Picking VTS 02".
        std::snprintf(expected, sizeof expected, "STAT: Picking VTS %02d\n", c.expected);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
    }
}

// With VTS_01 through VTS_99 all present there is no free number left, so the pick throws instead
// of returning.
TEST_F(Generation, FolderWithAllNinetyNineTitlesetsIsRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir / "VIDEO_TS");
    for (int n = 1; n <= 99; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02d_0.IFO", n);
        testing::write_file(dir / name, {0});
    }
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(pick_vts_number(dir.path()), FatalError);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("already holds titlesets 1 to 99"));
}

// A titleset information file as the titleset writer leaves it.
std::vector<uint8_t> titleset_file(int clips) {
    testing::GuiTitleset disc(clips, 2);
    // The fixture's menu VOB group is given MPEG version 2 before the file is written.
    disc.menus->vob_group->video.mpeg_version = 2;
    return write_vts_ifo(disc.workset).bytes();
}

// The information file "VTS_nn_0.IFO" with its backup beside it, a copy as the writer leaves it.
void write_titleset(const std::string& information_file, const std::vector<uint8_t>& bytes) {
    testing::write_file(information_file, bytes);
    // The last three characters, "IFO", are replaced with "BUP", turning VTS_01_0.IFO into
    // VTS_01_0.BUP. The name must therefore end in a three-letter extension.
    testing::write_file(information_file.substr(0, information_file.size() - 3) + "BUP", bytes);
}

// Reads back one titleset written from a four-clip fixture. Its four clips come back as one title
// of four chapters with no menus.
TEST_F(Generation, TitlesetFileIsReadBackForTheTableOfContents) {
    TempDir dir;
    write_titleset(dir / "VTS_01_0.IFO", titleset_file(4));
    std::vector<TitlesetInfo> table;
    read_vts_ifo(dir / "VTS_01_0.IFO", table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].title_count, 1);
    EXPECT_EQ(table[0].chapter_counts, std::vector<int>{4});
    EXPECT_EQ(table[0].has_menus, 0);
    // The sum is 6 information file sectors, 80 sectors of title VOBs and 6 backup sectors,
    // matching the writer's layout of IFO, VOBs, then BUP.
    EXPECT_EQ(table[0].size_sectors, 6u + 80 + 6);
    // attributes starts at file byte 0x100, so attributes[0x100] is file byte 0x200, whose high
    // byte 0x53 the writer test checks.
    EXPECT_EQ(table[0].attributes[0x100], 0x53);
}

// Each case breaks one check. 3000 bytes cut off the file. Byte 3 lies inside the 12-byte
// "DVDVIDEO-VTS" identifier. The first byte of the part-of-title table is the high byte of its
// title count. Byte 7 is the low byte of its end address, here set to 2. A refused file must leave
// the table untouched.
TEST_F(Generation, DamagedTitlesetFilesAreRefusedNotTrusted) {
    const std::vector<uint8_t> good = titleset_file(2);
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    std::vector<Case> cases;
    cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 3000)});
    cases.push_back({"not a titleset", good});
    cases.back().bytes[3] = 'x';
    cases.push_back({"title count past the sector", good});
    cases.back().bytes[kSectorSize] = 0x7f;
    cases.push_back({"end address before the first chapter list", good});
    cases.back().bytes[kSectorSize + 7] = 0x02;
    for (const Case& c : cases) {
        TempDir dir;
        testing::write_file(dir / "VTS_01_0.IFO", c.bytes);
        std::vector<TitlesetInfo> table;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(read_vts_ifo(dir / "VTS_01_0.IFO", table), FatalError) << c.what;
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ERR:  ")) << c.what;
        EXPECT_TRUE(table.empty()) << c.what;
    }
}

// A titleset file whose sizes, table offsets, counts, reserved fields, stream codes or cells do
// not hold: the table of contents fails naming the file and the field, and takes away the
// manager an earlier run left, so that the folder no longer passes for a disc. The titleset
// itself stays for the user to look at.
TEST_F(Generation, TableOfContentsOverADamagedTitlesetFailsNamingTheField) {
    const std::vector<uint8_t> good = titleset_file(2);  // 6 IFO sectors, the part-of-title table at 1
    // The part-of-title table starts at sector 1, the value the writer puts at header byte 0x0c8.
    constexpr size_t kPtt = kSectorSize;
    struct Case {
        const char* what;
        size_t cut_to;  // 0: the whole file
        std::vector<std::pair<size_t, uint8_t>> bytes;
        const char* field;
    };
    const Case cases[] = {
        {"cut after its part-of-title table", 2 * kSectorSize, {},
         "information file's last sector (byte 0x01c) is 5, but the file is cut short"},
        {"cut inside its header", 1000, {}, "header (byte 0x000) is cut short"},
        {"last sector past the end", 0, {{0x1f, 0x40}}, "information file's last sector (byte 0x01c) is 64"},
        {"title cell address table past the end", 0, {{0xe3, 0x30}},
         "title cell address table sector (byte 0x0e0) is 48, past"},
        {"no part-of-title table", 0, {{0xcb, 0}}, "part-of-title table sector (byte 0x0c8) is 0"},
        {"title VOBs inside the information file", 0, {{0xc7, 2}}, "title VOB start sector (byte 0x0c4) is 2"},
        {"titleset ending before its backup", 0, {{0x0e, 0}, {0x0f, 10}}, "titleset's last sector (byte 0x00c) is 10"},
        {"no titles", 0, {{kPtt + 1, 0}}, "title count of the part-of-title table (byte 0x800) is 0"},
        {"part-of-title table ending past the file", 0, {{kPtt + 5, 0x01}},
         "last byte of the part-of-title table (byte 0x804)"},
        {"chapter list before the list offsets", 0, {{kPtt + 11, 0x04}},
         "chapter list offset of title 1 (byte 0x808) is 4"},
        {"nine title audio streams", 0, {{0x203, 9}}, "title audio stream count (byte 0x202) is 9"},
        {"reserved header byte set", 0, {{0x30, 1}}, "reserved bytes after the category (byte 0x030) is 0x01, not 0"},
        {"no known video standard", 0, {{0x200, 0x73}}, "title video attributes (byte 0x200) are 0x7300"},
        {"audio of no known format", 0, {{0x203, 1}, {0x204, 0x20}},
         "title audio stream 1 attributes (byte 0x204) codes 0x20 0x00"},
        {"attributes past the stream count", 0, {{0x20a, 5}},
         "unused title audio stream 1 attributes (byte 0x20a) is 0x05, not 0"},
        {"menu table without menus", 0, {{0xd3, 3}},
         "menu table sector (byte 0x0d0) is set for a titleset without menu VOBs"},
        {"chapter in a PGC the titleset lacks", 0, {{kPtt + 0x11, 2}},
         "PGC number of chapter 2 of title 1 (byte 0x810) is 2, not 1 to 1"},
        {"chapter in a program the PGC lacks", 0, {{kPtt + 0x13, 3}},
         "program number of chapter 2 of title 1 (byte 0x812) is 3, not 1 to 2"},
        {"control of an absent audio stream", 0, {{0x101d, 1}},
         "control of absent audio stream 1 of PGC 1 of the title PGC table (byte 0x101d) is 0x01, not 0"},
        {"cell past the title VOBs", 0, {{0x113d, 0x60}},
         "last sector of cell 2 of PGC 1 of the title PGC table (byte 0x113a) is 96, past the 40 sectors"},
        {"time maps for PGCs the titleset lacks", 0, {{0x1801, 2}},
         "map count of the time map table (byte 0x1800) is 2, not one for each of the 1 title PGCs"},
        {"cell of a VOB the table lacks", 0, {{0x2015, 3}},
         "VOB id of cell 2 of the title cell address table (byte 0x2014) is 3, not 1 to 2"},
        {"VOB units out of order", 0, {{0x280b, 0}},
         "VOB unit 2 of the title VOB unit address map (byte 0x2808) starts at sector 0, not after"},
    };
    // A player falls back on the backup, so it is checked as the information file is.
    for (const char* damaged_file : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
        // Every damage case is run against the information file and against its backup in turn.
        for (const Case& c : cases) {
            // SCOPED_TRACE names the damaged file and case in any failure, since one loop body
            // serves both.
            SCOPED_TRACE(std::string(damaged_file) + ", " + c.what);
            TempDir dir;
            std::filesystem::create_directories(dir / "VIDEO_TS");
            // Writes both the sound IFO and its BUP, so the first run below finds a valid
            // titleset.
            write_titleset(dir / "VIDEO_TS/VTS_01_0.IFO", good);
            ::testing::internal::CaptureStderr();
            // This first run must succeed and leave VIDEO_TS.IFO behind. That makes its absence
            // after the second run proof that the failed run removed the manager an earlier run
            // left.
            ASSERT_EQ(testing::run_discforge({"-T", "-o", dir.path()}), 0) << ::testing::internal::GetCapturedStderr();
            ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.IFO"));

            const std::string damaged_path = dir / (std::string("VIDEO_TS/") + damaged_file);
            // Damage is applied on a copy of the sound bytes: first the cut, then single bytes.
            // Fields are big-endian, so {0x1f, 0x40} sets the low byte of the u32 at 0x01c and
            // reads back as 64.
            std::vector<uint8_t> damaged = good;
            if (c.cut_to != 0) damaged.resize(c.cut_to);
            for (const auto& [at, value] : c.bytes) damaged[at] = value;
            testing::write_file(damaged_path, damaged);
            ::testing::internal::CaptureStderr();
            // Exit status 1 marks the failed run. The error names the damaged path and the field,
            // like "ERR:  <path>: header (byte 0x000) is cut short".
            EXPECT_EQ(testing::run_discforge({"-T", "-o", dir.path()}), 1);
            EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ERR:  " + damaged_path + ": " + c.field));
            // Both manager files must be gone after the failure.
            EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.IFO"));
            EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.BUP"));
            // The damaged titleset itself is left in place.
            EXPECT_TRUE(std::filesystem::exists(damaged_path));
        }
    }
}

// A player falls back on the backup when the information file cannot be read, so a backup that
// is missing, or is sound but not the information file's copy (here the backup of a titleset of
// another run), would leave the disc described by the table of contents unplayable there.
TEST_F(Generation, TableOfContentsRefusesABackupThatIsNoCopy) {
    // Titlesets of two and three clips differ in their header. The message checked below shows
    // them differing at byte 0x00f, so a backup taken from the other one is no copy.
    const std::vector<uint8_t> good = titleset_file(2);
    const std::vector<uint8_t> other = titleset_file(3);
    TempDir dir;
    std::filesystem::create_directories(dir / "VIDEO_TS");
    const std::string titleset = dir / "VIDEO_TS/VTS_01_0.IFO";
    const std::string backup = dir / "VIDEO_TS/VTS_01_0.BUP";
    struct Case {
        const char* what;
        std::vector<uint8_t> backup;  // empty: none
        std::string message;
    };
    const Case cases[] = {
        {"missing", {}, "ERR:  cannot open " + backup + ": No such file or directory\n"},
        {"another titleset's", other,
         "ERR:  " + backup + ": byte 0x00f is 0x47, but 0x33 in " + titleset +
             ": the backup must be a copy of the information file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory is shared across cases. Each case therefore rewrites the IFO and removes
        // any backup before optionally writing its own.
        testing::write_file(titleset, good);
        std::filesystem::remove(backup);
        if (!c.backup.empty()) testing::write_file(backup, c.backup);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(testing::run_discforge({"-T", "-o", dir.path()}), 1);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        // The table of contents is never written over a titleset whose backup fails, so
        // VIDEO_TS.IFO stays absent.
        EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.IFO"));
    }
}

// The fixed seed 6 makes the 300 rounds repeat identically between runs. A read either succeeds
// with sane chapter counts or throws FatalError with the table still empty; it must never crash.
TEST_F(Generation, ScrambledTitlesetFilesNeverCrashTheReadBack) {
    const std::vector<uint8_t> good = titleset_file(3);
    std::mt19937 random(6);
    TempDir dir;
    const std::string path = dir / "VTS_01_0.IFO";
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        // Scramble a few bytes of the header's table pointers or of the part-of-title table.
        for (int k = 0; k < 4; ++k) {
            // A coin flip picks either a byte in the header's range 0xc0 to 0xff or one of the
            // first 32 bytes of the part-of-title table, four times each round.
            const size_t at = random() % 2 ? 0xc0 + random() % 0x40 : kSectorSize + random() % 32;
            bytes[at] = static_cast<uint8_t>(random());
        }
        // The backup is rewritten along with the IFO, so every round reads a matching pair.
        write_titleset(path, bytes);
        std::vector<TitlesetInfo> table;
        try {
            read_vts_ifo(path, table);
            // A successful read adds exactly one entry, and each title's chapter count stays
            // within 1 to 99 whatever the scrambling.
            ASSERT_EQ(table.size(), 1u);
            for (int chapters : table[0].chapter_counts) {
                EXPECT_GE(chapters, 1);
                EXPECT_LE(chapters, 99);
            }
        } catch (const FatalError&) {
            // On failure nothing may have been appended.
            EXPECT_TRUE(table.empty());
        }
    }
    ::testing::internal::GetCapturedStderr();
}

// Titleset numbers must run 1, 2, 3 without a gap, and 0 is refused. Names that differ from the
// VTS_nn_0.IFO pattern are not picked up at all: lower case, a single digit or an extra suffix. A
// folder of only those is treated like an empty one.
TEST_F(Generation, TableOfContentsNeedsConsecutiveTitlesets) {
    struct Case { std::vector<std::string> files; const char* message; };
    const Case cases[] = {
        {{"VTS_01_0.IFO", "VTS_03_0.IFO"},
         "ERR:  Titleset #3 (VTS_03_0.IFO) does not immediately follow the last titleset\n"},
        {{"VTS_00_0.IFO"}, "ERR:  Cannot have titleset #0 (VTS_00_0.IFO)\n"},
        {{}, "ERR:  No .IFO files to process\n"},
        {{"vts_01_0.ifo", "VTS_1_0.IFO", "VTS_01_0.IFO.old"}, "ERR:  No .IFO files to process\n"},
    };
    const std::vector<uint8_t> ifo = titleset_file(1);
    for (const Case& c : cases) {
        // The engine is reset before each case so each build_vmgm starts fresh.
        engine_reset(nullptr, nullptr);
        TempDir dir;
        std::filesystem::create_directories(dir / "VIDEO_TS");
        for (const std::string& name : c.files) write_titleset(dir / ("VIDEO_TS/" + name), ifo);
        MenuGroup* menus = menu_group_create();
        // Each case gets an empty VMGM group for "en", so the failure comes from the titleset
        // scan.
        menu_group_add(menus, "en", pgc_group_create(kGroupVmgm));
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(build_vmgm(nullptr, menus, dir.path()), FatalError);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.IFO"));
    }
}

// A manager over one titleset is written as IFO and BUP with identical bytes, three sectors long.
// The AUDIO_TS folder is created as well. With an empty menu group no VIDEO_TS.VOB appears.
TEST_F(Generation, TableOfContentsOverOneTitlesetWritesIdenticalIfoAndBup) {
    TempDir dir;
    std::filesystem::create_directories(dir / "VIDEO_TS");
    write_titleset(dir / "VIDEO_TS/VTS_01_0.IFO", titleset_file(3));
    MenuGroup* menus = menu_group_create();
    menu_group_add(menus, "en", pgc_group_create(kGroupVmgm));
    ::testing::internal::CaptureStderr();
    build_vmgm(nullptr, menus, dir.path());
    ::testing::internal::GetCapturedStderr();
    const auto ifo = testing::read_file(dir / "VIDEO_TS/VIDEO_TS.IFO");
    EXPECT_EQ(ifo, testing::read_file(dir / "VIDEO_TS/VIDEO_TS.BUP"));
    EXPECT_EQ(ifo.size(), 3u * kSectorSize);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "AUDIO_TS"));
    EXPECT_FALSE(std::filesystem::exists(dir / "VIDEO_TS/VIDEO_TS.VOB"));
}

// A titleset group with no PGCs is refused with "no titles defined" instead of being written.
TEST_F(Generation, TitlesetWithoutTitlesStops) {
    TempDir dir;
    MenuGroup* menus = menu_group_create();
    menu_group_add(menus, "en", pgc_group_create(kGroupVtsm));
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(build_titleset(menus, pgc_group_create(kGroupVts), dir.path()), FatalError);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ERR:  no titles defined\n"));
}

}  // namespace
}  // namespace author
