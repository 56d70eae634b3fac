/*
 * Holds file scans in a list ordered by last use, with byPath_ pointing at each path's entry, all
 * under one mutex. FindLocked checks the stored version, drops a stale entry and moves a hit to
 * the front; Keep evicts from the back until the new footprint fits. FindOrClaim records a version
 * in scanning_ and hands out a Claim, and EndClaim wakes the openings waiting for it.
 */
#include "platform/dshow/scan_cache.h"

namespace platform::dshow {
namespace {

// A scan keeps a key place a second, some 60 kB an hour of recording: this holds the scans of
// hundreds of hours.
constexpr std::size_t kSharedBudget = 16u << 20;

}  // namespace

// Counts vector capacity rather than size, since capacity is the memory held; Keep adds the path's
// length.
std::size_t FileScan::Footprint() const {
    return sizeof(FileScan) + repairs.jumps.capacity() * sizeof(StampJump) +
           repairs.outliers.capacity() * sizeof(StampOutlier) +
           keyPlaces.capacity() * sizeof(KeyPlace) +
           lateStreamPlaces.capacity() * sizeof(int64_t);
}

FileVersion FileVersion::Of(const struct stat& info) {
    FileVersion version;
    version.device = uint64_t(info.st_dev);
    version.inode = uint64_t(info.st_ino);
    version.size = uint64_t(info.st_size);
    version.modifiedSeconds = int64_t(info.st_mtim.tv_sec);
    version.modifiedNanoseconds = int64_t(info.st_mtim.tv_nsec);
    version.changedSeconds = int64_t(info.st_ctim.tv_sec);
    version.changedNanoseconds = int64_t(info.st_ctim.tv_nsec);
    return version;
}

ScanCache::ScanCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

// A function-local static is built once on first use, even when threads reach it together.
ScanCache& ScanCache::Shared() {
    static ScanCache cache(kSharedBudget);
    return cache;
}

std::shared_ptr<const FileScan> ScanCache::Find(const std::string& path,
                                                const FileVersion& version) {
    std::lock_guard lock(mutex_);
    return FindLocked(path, version);
}

std::shared_ptr<const FileScan> ScanCache::FindOrClaim(const std::string& path,
                                                       const FileVersion& version, Claim* claim) {
    claim->Release();  // one held before ends first: ending it takes the lock
    std::unique_lock lock(mutex_);
    // A woken wait must look again: the holder may have kept a scan, returned here at once, or
    // ended without one, leaving the path free to claim.
    while (true) {
        if (std::shared_ptr<const FileScan> kept = FindLocked(path, version)) return kept;
        const auto scanning = scanning_.find(path);
        if (scanning == scanning_.end()) break;
        // A scan of another version tells nothing about this one.
        if (!(scanning->second == version)) return nullptr;
        scanEnded_.wait(lock);
    }
    // From here, every FindOrClaim of this version waits until this claim is released.
    scanning_[path] = version;
    claim->cache_ = this;
    claim->path_ = path;
    return nullptr;
}

void ScanCache::EndClaim(const std::string& path) {
    std::lock_guard lock(mutex_);
    scanning_.erase(path);
    scanEnded_.notify_all();
}

void ScanCache::Claim::Release() {
    if (cache_ == nullptr) return;
    cache_->EndClaim(path_);
    cache_ = nullptr;
}

std::shared_ptr<const FileScan> ScanCache::FindLocked(const std::string& path,
                                                      const FileVersion& version) {
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return nullptr;
    const Entries::iterator entry = found->second;
    // A different version means the file changed, so its old scan is freed now rather than left to
    // age out.
    if (!(entry->version == version)) {
        Drop(entry);
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, entry);
    return entry->scan;
}

void ScanCache::Keep(const std::string& path, const FileVersion& version,
                     std::shared_ptr<const FileScan> scan) {
    if (!scan) return;
    const std::size_t footprint = scan->Footprint() + path.size();
    std::lock_guard lock(mutex_);
    // The old entry goes even when the new scan proves too large, so a replaced scan never
    // survives.
    if (const auto found = byPath_.find(path); found != byPath_.end()) Drop(found->second);
    if (footprint > budget_) return;
    while (used_ + footprint > budget_) Drop(std::prev(entries_.end()));
    entries_.push_front(Entry{path, version, std::move(scan), footprint});
    byPath_[path] = entries_.begin();
    used_ += footprint;
}

void ScanCache::Drop(Entries::iterator entry) {
    // Called with mutex_ held; used_ stays the sum of the footprints in entries_.
    used_ -= entry->footprint;
    byPath_.erase(entry->path);
    entries_.erase(entry);
}

}  // namespace platform::dshow
