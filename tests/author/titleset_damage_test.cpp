// The table of contents over titleset information files, or their backups alone, damaged at
// random places: each run either refuses the titleset, naming the damaged file, or leaves a disc
// that libdvdread reads without a complaint and lsdvd lists, from its information files and from
// its backups alike (as a player reads it when the information files cannot be read).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "author/disc_support.h"
#include "author/model.h"

namespace author {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr int kRuns = 300;
constexpr size_t kMaxDamage = 250;

struct Damage {
    size_t at = 0;
    size_t length = 0;
};

// Overwrites up to 250 bytes at one place. Half the places lie near a table's start (a sector
// boundary), where the counts and offsets are; half the runs write a few small values, which
// pass more checks than noise does and so reach the tables' deeper fields.
Damage damage(std::vector<uint8_t>& bytes, std::mt19937& random) {
    Damage d;
    const size_t sectors = bytes.size() / kSectorSize;
    d.at = random() % 2 ? random() % bytes.size() : (random() % sectors) * kSectorSize + random() % 512;
    const bool small = random() % 2;
    d.length = std::min<size_t>(1 + random() % (small ? 4 : kMaxDamage), bytes.size() - d.at);
    for (size_t i = 0; i < d.length; ++i)
        bytes[d.at + i] = static_cast<uint8_t>(small ? random() % 4 : random());
    return d;
}

// A titleset of three one-second clips, with or without a menu before them, whose information
// file and backup are damaged alike or whose backup alone is.
struct Titleset {
    const char* name;
    bool menu;
    bool backup_only;
};

void PrintTo(const Titleset& titleset, std::ostream* out) { *out << titleset.name; }

// libdvdread opens the manager and the titleset without a complaint, and lsdvd lists the disc.
void check_reads_cleanly(const std::string& dvd) {
    std::vector<std::string> complaints;
    EXPECT_TRUE(testing::reader_opens(dvd, 1, complaints));
    EXPECT_THAT(complaints, ::testing::IsEmpty());
    EXPECT_EQ(testing::lsdvd_status(dvd), 0);
}

class DamagedTitleset : public ::testing::TestWithParam<Titleset> {};

TEST_P(DamagedTitleset, IsRefusedByNameOrReadsBackCleanly) {
    TempDir work;
    const std::string dvd = work / "DVD";
    std::vector<std::string> arguments{"-o", dvd};
    if (GetParam().menu) {
        const std::string menu = testing::make_clip(work.path(), "menu.vob", 1, "-target pal-dvd -g 12");
        arguments.insert(arguments.end(), {"-m", "-f", menu, "-b", "jump title 1;", "-t"});
    }
    for (const char* name : {"a.vob", "b.vob", "c.vob"}) {
        arguments.push_back("-f");
        arguments.push_back(testing::make_clip(work.path(), name, 1, "-target pal-dvd -g 12"));
    }
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(testing::run_discforge(arguments), 0) << ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStderr();
    const std::string titleset = dvd + "/VIDEO_TS/VTS_01_0.IFO";
    const std::string backup = dvd + "/VIDEO_TS/VTS_01_0.BUP";
    const std::string damaged_file = GetParam().backup_only ? backup : titleset;
    const std::vector<uint8_t> good = testing::read_file(titleset);
    ASSERT_EQ(good.size() % kSectorSize, 0u);

    std::mt19937 random(20261211);
    int refused = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<uint8_t> bytes = good;
        const Damage d = damage(bytes, random);
        // Damaged alike, the reader cannot fall back on a good copy.
        if (!GetParam().backup_only) testing::write_file(titleset, bytes);
        testing::write_file(backup, bytes);
        std::ostringstream what;
        what << "run " << run << ": " << d.length << " bytes at 0x" << std::hex << d.at;
        SCOPED_TRACE(what.str());

        ::testing::internal::CaptureStderr();
        const int result = testing::run_discforge({"-T", "-o", dvd});
        const std::string messages = ::testing::internal::GetCapturedStderr();
        // A backup that is not the information file's copy would give a player, once it falls
        // back on it, another titleset than the table of contents describes.
        if (GetParam().backup_only) {
            EXPECT_EQ(result != 0, bytes != good);
        }
        if (result != 0) {
            ++refused;
            EXPECT_EQ(result, 1);
            EXPECT_THAT(messages, HasSubstr("ERR:  " + damaged_file + ": "));
            EXPECT_FALSE(fs::exists(dvd + "/VIDEO_TS/VIDEO_TS.IFO"));
        } else {
            check_reads_cleanly(dvd);
            testing::with_backups_as_information_files(dvd, check_reads_cleanly);
        }
        if (::testing::Test::HasFailure()) break;  // one damaged run explains itself; more repeat it
    }
    // Both outcomes are reached, so the runs test the checks in both directions.
    if (!GetParam().backup_only) {
        EXPECT_GT(refused, kRuns / 10);
        EXPECT_LT(refused, kRuns * 9 / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Titlesets, DamagedTitleset,
                         ::testing::Values(Titleset{"titles", false, false}, Titleset{"menu and titles", true, false},
                                           Titleset{"backup of titles", false, true},
                                           Titleset{"backup of menu and titles", true, true}),
                         [](const auto& info) {
                             return std::string(info.param.menu ? "WithMenu" : "TitlesOnly") +
                                    (info.param.backup_only ? "BackupOnly" : "");
                         });

}  // namespace
}  // namespace author
