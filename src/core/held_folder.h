// A folder held open while a job writes into it: its files are reached through the open folder
// and never again through its path, which may come to name another folder, or a link to one,
// while the job runs.
#pragma once

#include <initializer_list>
#include <string>

namespace core {

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens `name` within the folder open as `parent` (AT_FDCWD: a path). A link under the name
    // is refused (ELOOP) unless `followLink`. Check IsOpen(); errno tells why not.
    static HeldFolder Open(int parent, const std::string& name, bool followLink = false);

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // True while `path` names this very folder: not a link to it, and not another folder put
    // in its place.
    bool IsAt(const std::string& path) const;
    // True when the folder open as `other` is this one.
    bool IsSameAs(int other) const;

private:
    explicit HeldFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// How a file is reached: by its name within a held folder, or by its path (folder AT_FDCWD).
struct FolderEntry {
    int folder;
    std::string name;
};

// A folder held open, with the path it was opened at.
struct HeldPath {
    const std::string& path;
    const HeldFolder& folder;
};

// `path` as a name within the first of `held` that is open and was opened at the path's parent;
// else the path itself.
FolderEntry EntryIn(const std::string& path, std::initializer_list<HeldPath> held);

}  // namespace core
