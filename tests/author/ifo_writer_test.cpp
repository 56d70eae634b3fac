// Titleset and manager information files, laid out and written from scanned-model fixtures.
#include "author/ifo_writer.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "author/diagnostics.h"
#include "author/ifo_fixtures.h"
#include "author/ifo_tables.h"
#include "platform/mounted_tmpfs.h"

namespace author {
namespace {

using testing::EngineTest;
using testing::GuiTitleset;
using testing::TempDir;

// Shares EngineTest's setup and adds no state of its own.
class IfoWriter : public EngineTest {};

TEST_F(IfoWriter, TitlesetWithoutMenusHasOnlyTitleTablesAndAnIdenticalBackup) {
    GuiTitleset disc(3, 4);
    TempDir dir;
    // Given the prefix VTS_01, the writer makes VTS_01_0.IFO and VTS_01_0.BUP side by side.
    write_titleset_ifo(dir / "VTS_01", disc.workset);
    const auto ifo = testing::read_file(dir / "VTS_01_0.IFO");
    EXPECT_EQ(ifo, testing::read_file(dir / "VTS_01_0.BUP"));
    ByteBuffer file;
    file.bytes() = ifo;
    ASSERT_EQ(file.size(), 6u * kSectorSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 12), "DVDVIDEO-VTS");
    struct Field { size_t offset; uint32_t value; };
    // The titleset's last sector is 6 IFO sectors plus 120 VOB sectors plus 6 BUP sectors minus 1,
    // which is 131. Title VOBs start at sector 6, the part-of-title table is at 1, and the cell
    // address table and VOB unit map are at 4 and 5. The fields at 0x0c0, 0x0d0, 0x0d8 and 0x0dc
    // stay zero without menus.
    const Field fields[] = {
        {0x00c, 6 + 120 + 6 - 1}, {0x01c, 5}, {0x080, 0x7ff}, {0x0c0, 0}, {0x0c4, 6},
        {0x0c8, 1}, {0x0cc, 2}, {0x0d0, 0}, {0x0d4, 3}, {0x0d8, 0}, {0x0dc, 0}, {0x0e0, 4}, {0x0e4, 5},
    };
    for (const Field& f : fields) EXPECT_EQ(file.u32(f.offset), f.value) << std::hex << f.offset;
    EXPECT_EQ(file.u8(0x021), 0x11u);
    // The whole range 0x100 to 0x1ff must be zero in a titleset without menus.
    for (size_t i = 0x100; i < 0x200; ++i) ASSERT_EQ(file.u8(i), 0u) << std::hex << i;
    EXPECT_EQ(file.u16(0x200), 0x5300u);  // mpeg2, pal, 4:3 with neither pan-scan nor letterbox
    // The cell address table at its sector: three cells of 40 sectors.
    EXPECT_EQ(file.u16(4 * kSectorSize), 3u);
    // Cell entries are 12 bytes each, starting 8 bytes into the table, with the last sector 8
    // bytes into an entry. The third cell ends at 3 × 40 − 1 = 119.
    EXPECT_EQ(file.u32(4 * kSectorSize + 8 + 2 * 12 + 8), 119u);
}

TEST_F(IfoWriter, SectorFieldsKeepAllFourBytesPast255Sectors) {
    // The values here pass 255 sectors, so a field written as one byte or two would read back
    // wrong.
    GuiTitleset disc(1, 140000, testing::kSecond / 10);  // a VOB-unit map of 274 sectors
    const ByteBuffer file = write_vts_ifo(disc.workset);
    const uint32_t sectors = static_cast<uint32_t>(file.size() / kSectorSize);
    ASSERT_GT(sectors, 256u);
    EXPECT_EQ(file.u32(0x01c), sectors - 1);
    EXPECT_EQ(file.u32(0x0c4), sectors);
    // The VOB unit map takes the file's last 274 sectors, so it starts at sectors − 274.
    EXPECT_EQ(file.u32(0x0e4), sectors - 274);
    // The titleset holds the IFO and the BUP of `sectors` each, plus 1400000 VOB sectors; its last
    // sector is that sum minus 1.
    EXPECT_EQ(file.u32(0x00c), 2 * sectors + 1400000 - 1);
    // The map's first u32 is its last byte. It holds 4 bytes per VOB unit, so 140000 units plus
    // the 3-byte bias of an end offset gives 560003.
    EXPECT_EQ(file.u32(size_t(file.u32(0x0e4)) * kSectorSize), 4u * 140000 + 3);
}

// Two menu PGCs over a menu VOB group of two audio tracks make write_vts_ifo throw.
TEST_F(IfoWriter, MenuWithMoreThanOneAudioTrackIsRefused) {
    GuiTitleset disc(1, 2);
    disc.menus->languages[0].group->pgcs.push_back(pgc_create());
    disc.menus->vob_group->audio_track_count = 2;
    EXPECT_THROW(write_vts_ifo(disc.workset), FatalError);
}

// One titleset of one title with 3 chapters and 200 sectors, plus an empty VMGM group for "en".
// The workset points at both members, so they must outlive each build.
class ManagerFile : public EngineTest {
protected:
    std::vector<TitlesetInfo> titlesets;
    MenuGroup* menus = nullptr;
    Workset workset;

    void SetUp() override {
        EngineTest::SetUp();
        TitlesetInfo info;
        info.title_count = 1;
        info.chapter_counts = {3};
        info.size_sectors = 200;
        info.category = {0, 0, 0, 0};
        info.attributes[0x100] = 0x53;  // title video attributes as read back
        titlesets.push_back(info);
        menus = menu_group_create();
        menu_group_add(menus, "en", pgc_group_create(kGroupVmgm));
        workset.titlesets = &titlesets;
        workset.menus = menus;
    }
};

TEST_F(ManagerFile, JobsTableOfContentsJumpsToTitleOne) {
    const ByteBuffer file = build_vmg_ifo(workset, nullptr);
    // VIDEO_TS.IFO takes 3 sectors and its backup another 3, so the last sector of the set, at
    // 0x00c, is 5.
    ASSERT_EQ(file.size(), 3u * kSectorSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 12), "DVDVIDEO-VMG");
    struct Field { size_t offset; uint32_t value; };
    const Field fields[] = {
        {0x00c, 5}, {0x01c, 2}, {0x080, 0x4fb}, {0x084, 0x400}, {0x0c0, 0},
        {0x0c4, 1}, {0x0c8, 0}, {0x0d0, 2}, {0x0d8, 0}, {0x0dc, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(file.u32(f.offset), f.value) << std::hex << f.offset;
    EXPECT_EQ(file.u16(0x03e), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 0x40)), "discforge");
    EXPECT_EQ(file.u8(0x407), 0xc0u);
    // The first-play PGC starts at 0x400. Its command table sits at 0x400 + 0xec = 0x4ec and holds
    // one command. It ends at byte 15, which is an 8-byte table header plus one 8-byte command,
    // minus 1.
    EXPECT_EQ(file.u16(0x4e4), 0xecu);
    EXPECT_EQ(file.u16(0x4ec), 1u);
    EXPECT_EQ(file.u16(0x4f2), 15u);
    EXPECT_EQ(file.u64(0x4f4), 0x3002000000010000ull);

    // The title search table: the titleset starts after both manager files.
    EXPECT_EQ(file.u16(kSectorSize), 1u);
    EXPECT_EQ(file.u16(kSectorSize + 8 + 2), 3u);
    // Titleset 1 starts at sector 6, right after the two 3-sector manager files.
    EXPECT_EQ(file.u32(kSectorSize + 8 + 8), 6u);

    // The VTS attribute table: 788 bytes, then zeros to the sector's end.
    const size_t atrt = 2 * kSectorSize;
    EXPECT_EQ(file.u16(atrt), 1u);
    // The end byte is 0x313, so the table is 0x314 = 788 bytes long. Its one entry starts at
    // offset 0x0c and reaches to 0x307.
    EXPECT_EQ(file.u32(atrt + 4), 0x313u);
    EXPECT_EQ(file.u32(atrt + 8), 0x0cu);
    EXPECT_EQ(file.u32(atrt + 12), 0x307u);
    // The entry's copy of the read-back attributes starts at atrt + 20, so attributes[0x100] lands
    // at atrt + 20 + 0x100.
    EXPECT_EQ(file.u8(atrt + 20 + 0x100), 0x53u);
    for (size_t i = atrt + 788; i < file.size(); ++i) ASSERT_EQ(file.u8(i), 0u) << i;
}

// The compiled first-play command depends on the titleset having menus, and changes again once the
// manager's own menu group gets a PGC.
TEST_F(ManagerFile, FirstPlayFollowsMenus) {
    titlesets[0].has_menus = 1;
    EXPECT_EQ(build_vmg_ifo(workset, nullptr).u64(0x4f4), 0x3006000101830000ull);
    menus->languages[0].group->pgcs.push_back(pgc_create());
    EXPECT_EQ(build_vmg_ifo(workset, nullptr).u64(0x4f4), 0x3006000000420000ull);
}

// Two compiled instructions move the command table's end to 8 + 2 × 8 − 1 = 23. The header's last
// byte at 0x080 moves to 0x4ec + 23, and the default jump follows the user's command at 0x4fc.
TEST_F(ManagerFile, FirstPlayCommandsAreCompiledIntoTheHeader) {
    Pgc* first_play = pgc_create();
    pgc_set_pre_commands(first_play, "g3 = 7; jump title 1;");
    const ByteBuffer file = build_vmg_ifo(workset, first_play);
    EXPECT_EQ(file.u16(0x4ec), 2u);
    EXPECT_EQ(file.u16(0x4f2), 23u);
    EXPECT_EQ(file.u32(0x080), 0x4ec + 23u);
    EXPECT_EQ(file.u64(0x4f4), 0x7100000300070000ull);
    EXPECT_EQ(file.u64(0x4fc), 0x3002000000010000ull);
    EXPECT_EQ(file.size(), 3u * kSectorSize);
}

// Commands start at 0x4f4 and take 8 bytes each. With 2048-byte sectors, 97 commands end at byte
// 0x7fc, while 98 would run to 0x804, past the header sector.
TEST_F(ManagerFile, FirstPlayCommandsFitTheHeaderSector) {
    auto commands = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "g1 = " + std::to_string(i) + ";";
        return text;
    };
    Pgc* fits = pgc_create();
    pgc_set_pre_commands(fits, commands(97).c_str());
    EXPECT_EQ(build_vmg_ifo(workset, fits).u16(0x4ec), 97u);

    Pgc* too_many = pgc_create();
    pgc_set_pre_commands(too_many, commands(98).c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(build_vmg_ifo(workset, too_many), FatalError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERR:  First-play commands compile to 98 instructions; at most 97 fit\n");
}

TEST_F(ManagerFile, FirstPlayPgcWithMoreThanCommandsIsRefused) {
    Pgc* first_play = pgc_create();
    // A first-play PGC may carry commands only, so an entry mask makes the build throw.
    first_play->entry_mask = kEntryTitle;
    EXPECT_THROW(build_vmg_ifo(workset, first_play), FatalError);
}

TEST_F(ManagerFile, UnwritableFileIsAnErrorNotASilentSuccess) {
    TempDir dir;
    // A missing parent directory fails before any disk is mounted.
    EXPECT_THROW(write_vmg_ifo(workset, nullptr, dir / "missing/VIDEO_TS.IFO"), FatalError);
    const testing_support::MountedTmpfs disk(dir.path(), "size=64k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    // The small file system is filled so that writing the manager runs out of space. That failure
    // must surface as FatalError with the system's message.
    testing_support::MountedTmpfs::FillUp(dir / "filler");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(write_whole_file(dir / "VIDEO_TS.IFO", build_vmg_ifo(workset, nullptr)), FatalError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERR:  Error writing " + (dir / "VIDEO_TS.IFO") + ": No space left on device\n");
}

// Every information file is made anew: a link put under its name keeps its target, and the run
// fails naming the file.
TEST_F(ManagerFile, LinkUnderTheFileNameIsNotWrittenThrough) {
    TempDir dir;
    const std::string precious = dir / "precious.bin";
    std::ofstream(precious) << "the user's";
    // A symbolic link under the target name points at a user's file.
    std::filesystem::create_symlink(precious, dir / "VIDEO_TS.IFO");
    ::testing::internal::CaptureStderr();
    // Creating the file refuses to follow the link, so the run fails with the "Too many levels of
    // symbolic links" error, and the linked file keeps its contents.
    EXPECT_THROW(write_vmg_ifo(workset, nullptr, dir / "VIDEO_TS.IFO"), FatalError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERR:  Cannot create " + (dir / "VIDEO_TS.IFO") + ": Too many levels of symbolic links\n");
    std::ifstream kept(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's");
}

}  // namespace
}  // namespace author
