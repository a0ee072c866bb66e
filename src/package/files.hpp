#pragma once
// The files of the package work: the partial file a download writes and
// hashes, digests of stored files, and copies under a free name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "package/sha256.hpp"
#include "util/result.hpp"

typedef struct _GCancellable GCancellable;

namespace corvanta::package {

// How far the hashing of a file has come: `hashed` bytes of its `total`.
using HashProgressFn = std::function<void(uint64_t hashed, uint64_t total)>;

// A file descriptor, closed with its holder.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFile& operator=(OpenFile&& other) noexcept;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The calls that put a finished download in place. Tests replace them to
// see their order, or to play a store that keeps no file modes (vfat refuses
// a chmod to 0444 with EPERM).
struct PlaceCalls {
    std::function<int(int fd)> sync_data = ::fdatasync;
    std::function<int(const char* from, const char* to)> rename = ::rename;
    std::function<int(int fd, mode_t mode)> chmod = ::fchmod;
    std::function<int(int fd)> sync = ::fsync;  // of the folder, once the file has its name
};

// A download's partial file: what is already there is hashed first, then
// every appended byte is hashed as it is written.
class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Opens (or creates, owner-only) the file and hashes the bytes it holds,
    // telling `progress` how far it has come. Never through a link: whatever
    // stands at the name but a regular file of its own is removed (not what
    // it leads to) and the file made anew. A folder that cannot be written is
    // named as read-only.
    Status open(const std::string& path, GCancellable* cancel, const HashProgressFn& progress = {});
    uint64_t size() const { return size_; }
    // A write that fails part-way is taken back: the file holds what size()
    // and digest() say.
    Status append(const char* data, size_t length);
    // The error number of the last append that failed; whether that was
    // because the disk (or the user's quota) is full.
    int write_error() const { return write_error_; }
    bool disk_full() const;
    // Empties the file: the download starts over.
    Status restart();
    // The digest of the bytes so far.
    std::string digest();
    // Renamed to `final_path`, then read-only for everyone where the store keeps modes.
    Status finish(const std::string& final_path, const PlaceCalls& calls = {});
    // Closes and deletes the file: it holds nothing now.
    void discard();

private:
    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    Sha256 hash_;
    int write_error_ = 0;  // of the last append that failed
    uint64_t written_back_ = 0;  // bytes the disk was last set writing up to
    static constexpr uint64_t WRITE_BACK_EVERY = 8 * 1024 * 1024;
};

// An exclusive lock (flock) on a download's partial file, held for the
// length of the download: another download of the package (a second shell on
// the same data root, or another opening of the file) waits for it instead of
// writing the same file. Released when destroyed.
class PartialLock {
public:
    PartialLock() = default;
    ~PartialLock();
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

    // Locks the partial file at `path`, made (owner-only) when there is none,
    // waiting while another download holds it; `waiting` is told, about every
    // 100 ms meanwhile, how many bytes that download's file holds. Once locked,
    // the file is still the one at `path` (not one that a download ending
    // meanwhile renamed or deleted). "cancelled" when `cancel` is cancelled.
    // Where the file system has no such locks, the download goes on unlocked.
    Status take(const std::string& path, GCancellable* cancel, const std::function<void(uint64_t)>& waiting);
    // Deletes the file while it is locked, when it holds nothing.
    void remove_if_empty();

private:
    int fd_ = -1;
    std::string path_;
};

// The files below are opened only when they are regular files with no
// other name: never through a symbolic or a hard link to a file elsewhere.

// Whether a stored file is the package: `size` bytes (unless 0) whose SHA-256
// is `sha256`; if so its size is given, and it is made read-only for everyone
// again where it can be (not on a store that cannot be changed, nor a file of
// another user: it is the package all the same). Read and changed through one
// opening of the file; with `opened`, that opening is kept there, at the
// file's first byte, so that what is read from it later is what was hashed,
// whatever the name leads to meanwhile.
Result<uint64_t> check_stored_file(const std::string& path, std::string_view sha256, uint64_t size,
                                   GCancellable* cancel, const HashProgressFn& progress = {},
                                   OpenFile* opened = nullptr);

// Copies `source` into `dir` as `name`, or "stem (n).ext" when that name is
// taken; the path written. A copy that fails or is cancelled is removed.
Result<std::string> copy_under_free_name(const std::string& source, const std::string& dir, const std::string& name,
                                         GCancellable* cancel);

}  // namespace corvanta::package
