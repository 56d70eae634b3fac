/*
 * Opens a titleset information file through the run's output folder, records its size, and serves
 * reads of byte ranges from it. Each read is checked against `end_`, which starts at the file's
 * size. An open failure, a range past `end_` or a short read ends the run through `fatal`, naming
 * the path and, for a bad range, the field and its byte.
 */
#include "author/titleset_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "author/diagnostics.h"
#include "author/output_folder.h"
#include "core/new_file.h"

namespace author {

namespace {

// A titleset of the run's folder is read from the held folder, like everything the run writes.
std::FILE* open_for_reading(const std::string& path) {
    return core::StreamOf(open_output_file(path, O_RDONLY), "rb");
}

}  // namespace

TitlesetFile::TitlesetFile(const std::string& path) : path_(path), file_(open_for_reading(path)) {
    if (file_ == nullptr) fatal("ERR:  cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    struct stat status;
    if (::fstat(::fileno(file_), &status) != 0) {
        // errno is saved first because `fclose` may overwrite it before the message is built.
        const int error = errno;
        std::fclose(file_);
        fatal("ERR:  cannot read %s: %s\n", path.c_str(), std::strerror(error));
    }
    file_bytes_ = end_ = static_cast<uint64_t>(status.st_size);
}

TitlesetFile::~TitlesetFile() { std::fclose(file_); }

void TitlesetFile::damaged(const std::string& field, uint64_t at, const std::string& problem) const {
    fatal("ERR:  %s: %s (byte 0x%03" PRIx64 ") %s\n", path_.c_str(), field.c_str(), at, problem.c_str());
}

ByteBuffer TitlesetFile::read(uint64_t at, uint64_t size, const char* field, uint64_t field_at) {
    // For example, with `end_` 4096, `at` 4000 and `size` 200, the range ends at 4200, so bytes
    // 4000 to 4199 are reported as out of range.
    if (at + size > end_)
        damaged(field, field_at, "points to bytes " + number(at) + " to " + number(at + size - 1) +
                                     ", past the end of the information file (" + number(end_) + " bytes)");
    ByteBuffer bytes(size);
    // If the stream reports an error, the message gives errno's text; otherwise the file ended
    // early.
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        fatal("ERR:  cannot read %s: %s\n", path_.c_str(), std::ferror(file_) ? std::strerror(errno) : "it ended early");
    return bytes;
}

}  // namespace author
