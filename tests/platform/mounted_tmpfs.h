// Test helper: a small file system mounted on a folder while one lives. With "size=64k" among
// its options it fills up as a full disk does, and with MS_RDONLY among its flags it takes no
// writes. Needs the right to mount (root); Mounted() tells whether it was given. Write faults
// are made this way rather than through a link to /dev/full, which output files never follow.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

class MountedTmpfs {
public:
    MountedTmpfs(const std::string& folder, const std::string& options, unsigned long flags = 0)
        : folder_(folder),
          mounted_(::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0) {}
    ~MountedTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    bool Mounted() const { return mounted_; }

    // Writes `file` on it until no room is left, so that the next byte anyone writes fails.
    static void FillUp(const std::string& file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace testing_support
