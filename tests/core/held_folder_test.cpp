// A folder held open is told apart from whatever its path names later.
#include "core/held_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "encoder_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each case changes what the path names after the folder is opened; stillAt is whether IsAt should
// still match the held folder afterwards.
TEST(HeldFolder, IsAtItsPathOnlyWhileThePathNamesIt) {
    const struct {
        const char* name;
        // The change gets the folder's path and a free sibling path, "aside", to move the folder
        // to.
        std::function<void(const std::string& path, const std::string& aside)> change;
        bool stillAt;
    } cases[] = {
        {"nothing changed", [](const std::string&, const std::string&) {}, true},
        {"renamed, and a link to it in its place",
         [](const std::string& path, const std::string& aside) {
             fs::rename(path, aside);
             fs::create_directory_symlink(aside, path);
         },
         false},
        {"renamed, and another folder in its place",
         [](const std::string& path, const std::string& aside) {
             fs::rename(path, aside);
             fs::create_directory(path);
         },
         false},
        {"removed", [](const std::string& path, const std::string&) { fs::remove(path); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encoder_test::TempDir dir;
        const std::string path = dir.File("DVD");
        fs::create_directory(path);
        // AT_FDCWD makes the path resolve from the current working directory, as with openat.
        const core::HeldFolder held = core::HeldFolder::Open(AT_FDCWD, path);
        ASSERT_TRUE(held.IsOpen());
        c.change(path, dir.File("aside"));
        // Only "nothing changed" stays true: even a link leading back to the moved folder is
        // expected to fail.
        EXPECT_EQ(held.IsAt(path), c.stillAt);
        // The file goes where the folder went, whatever the path names now.
        const core::FolderEntry entry = core::EntryIn(path + "/VTS_01_1.VOB", {{path, held}});
        // EntryIn is handed the held folder for this path, so the entry keeps its descriptor even
        // after removal.
        EXPECT_EQ(entry.folder, held.Fd());
        EXPECT_EQ(entry.name, "VTS_01_1.VOB");
    }
}

TEST(HeldFolder, ALinkIsRefusedUnlessFollowed) {
    encoder_test::TempDir dir;
    fs::create_directory(dir.File("folder"));
    fs::create_directory_symlink(dir.File("folder"), dir.File("link"));
    // Cleared first, so the ELOOP check sees only what Open set.
    errno = 0;
    EXPECT_FALSE(core::HeldFolder::Open(AT_FDCWD, dir.File("link")).IsOpen());
    EXPECT_EQ(errno, ELOOP);
    const core::HeldFolder followed = core::HeldFolder::Open(AT_FDCWD, dir.File("link"), true);
    ASSERT_TRUE(followed.IsOpen());
    // The followed handle is the link's target, so IsAt matches the target's path and not the
    // link's.
    EXPECT_TRUE(followed.IsAt(dir.File("folder")));
    EXPECT_FALSE(followed.IsAt(dir.File("link")));
}

}  // namespace
