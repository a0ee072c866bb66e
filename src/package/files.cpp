#include "package/files.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "util/files.hpp"
#include "util/text.hpp"

namespace corvanta::package {

namespace {

constexpr size_t BLOCK = 1 << 20;

Error os_error(const std::string& what, int errnum = errno) { return Error{what + "：" + os_error_text(errnum)}; }

bool cancelled(GCancellable* cancel) { return cancel != nullptr && g_cancellable_is_cancelled(cancel); }

Status write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return ok_status();
}

// Reads the file from where it stands to its end, block by block.
Status read_through(int fd, GCancellable* cancel, const std::function<Status(const char*, size_t)>& take) {
    std::vector<char> block(BLOCK);
    for (;;) {
        if (cancelled(cancel)) return Error{"cancelled"};
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error{os_error_text(errno)};
        if (got == 0) return ok_status();
        if (auto taken = take(block.data(), static_cast<size_t>(got)); !taken) return taken;
    }
}

Result<std::string> hash_open_file(int fd, uint64_t total, GCancellable* cancel, const HashProgressFn& progress) {
    Sha256 hash;
    uint64_t hashed = 0;
    if (progress) progress(0, total);
    auto read = read_through(fd, cancel, [&](const char* data, size_t length) {
        hash.update(data, length);
        hashed += length;
        if (progress) progress(hashed, total);
        return ok_status();
    });
    if (!read) return Error{read.error()};
    return hash.hex_digest();
}

// Only a regular file with no other name is the package work's own: a link
// (symbolic or hard) would lead the work to a file elsewhere.
bool own_regular_file(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Opens a file of the package's directory, never through a symbolic link
// (nor waiting on a pipe); -1 (with errno) unless it is a file of our own.
int open_own_file(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0 || own_regular_file(fd)) return fd;
    close(fd);
    errno = EINVAL;
    return -1;
}

// The partial file for reading and writing, created owner-only when there is
// none. Whatever else stands at its name (a link, a directory) is not ours:
// that entry, never what it leads to, is removed and the file made anew. One
// that an older run left read-only is made writable again.
int open_partial(const std::string& path) {
    const int found = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (found >= 0 || errno == ELOOP) {
        const bool ours = found >= 0 && own_regular_file(found);
        // Should this fail, opening it for writing below says why.
        if (ours) fchmod(found, 0600);
        if (found >= 0) close(found);
        std::error_code error;
        if (!ours) std::filesystem::remove(path, error);  // a link itself, or an empty directory
        if (error) {
            errno = error.value();
            return -1;
        }
    }
    return open_own_file(path, O_RDWR | O_CREAT, 0600);
}

// Why open_partial failed, in the user's words: only a download needs a store
// it can change, so one that cannot be changed is named as read-only.
Error partial_open_error(const std::string& path) {
    const int errnum = errno;
    if (errnum == EROFS || errnum == EACCES || errnum == EPERM) {
        const std::string dir = std::filesystem::path(path).parent_path().string();
        return Error{"无法下载到 " + lossy_utf8(dir) + "：这个目录是只读的（" + std::strerror(errnum) + "）"};
    }
    return os_error("无法写入数据包文件 " + lossy_utf8(path), errnum);
}

}  // namespace

OpenFile::~OpenFile() {
    if (fd_ >= 0) close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) close(fd_);
}

Status PartialFile::open(const std::string& path, GCancellable* cancel, const HashProgressFn& progress) {
    path_ = path;
    fd_ = open_partial(path);
    if (fd_ < 0) return partial_open_error(path);
    size_ = 0;
    hash_.reset();
    // What an earlier run left is hashed before anything is added to it.
    struct stat info {};
    fstat(fd_, &info);
    const auto total = static_cast<uint64_t>(info.st_size);
    if (progress && total > 0) progress(0, total);
    auto hashed = read_through(fd_, cancel, [&](const char* data, size_t length) {
        hash_.update(data, length);
        size_ += length;
        if (progress) progress(size_, std::max(total, size_));
        return ok_status();
    });
    if (!hashed) return Error{"无法读取未完成的数据包 " + lossy_utf8(path) + "：" + hashed.error()};
    return ok_status();
}

Status PartialFile::append(const char* data, size_t length) {
    if (auto written = write_all(fd_, data, length); !written) {
        write_error_ = errno;
        // What part of it was written goes, so that the file holds what its size
        // and digest say. Should that fail, the part stays: they are the package's
        // bytes, which the next download hashes with the rest.
        if (ftruncate(fd_, static_cast<off_t>(size_)) == 0) lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
        return Error{"写入数据包失败（" + lossy_utf8(path_) + "）：" + written.error()};
    }
    hash_.update(data, length);
    size_ += length;
    // The disk is set writing as the bytes come, not all at the end: the
    // sync before the rename then waits for little, and the download takes
    // no longer for being kept safe.
    if (size_ - written_back_ >= WRITE_BACK_EVERY) {
        (void)sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                              SYNC_FILE_RANGE_WRITE);
        written_back_ = size_;
    }
    return ok_status();
}

bool PartialFile::disk_full() const { return write_error_ == ENOSPC || write_error_ == EDQUOT; }

Status PartialFile::restart() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return os_error("无法清空未完成的数据包");
    hash_.reset();
    size_ = 0;
    written_back_ = 0;
    return ok_status();
}

std::string PartialFile::digest() {
    // Reading the digest resets it: hash the file's bytes again only if it goes on.
    return hash_.hex_digest();
}

Status PartialFile::finish(const std::string& final_path, const PlaceCalls& calls) {
    // On the disk before it takes the package's name: after a power cut the
    // name never stands for a file shorter than the package.
    if (calls.sync_data(fd_) != 0) return os_error("无法把数据包写入磁盘（" + lossy_utf8(path_) + "）");
    // Renamed first: a finish that fails or is cut short leaves a partial file
    // that the next download can still open and finish.
    if (calls.rename(path_.c_str(), final_path.c_str()) != 0)
        return os_error("无法把数据包放到 " + lossy_utf8(final_path));
    // Read-only where the store keeps modes: on one that keeps none (vfat,
    // exFAT) the file is the package all the same, as check_stored_file holds.
    (void)calls.chmod(fd_, 0444);
    close(fd_);
    fd_ = -1;
    // The new name on the disk too. Should the folder refuse, the package is
    // in place all the same: at worst a power cut now leaves the partial
    // file, which the next download checks and names.
    const std::string dir = std::filesystem::path(final_path).parent_path().string();
    if (const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        (void)calls.sync(folder);
        close(folder);
    }
    return ok_status();
}

void PartialFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    unlink(path_.c_str());
}

namespace {

// Waits `ms`, or less when `cancel` is cancelled meanwhile (from any thread).
void sleep_unless_cancelled(GCancellable* cancel, int ms) {
    GPollFD stop{};
    if (cancel != nullptr && g_cancellable_make_pollfd(cancel, &stop)) {
        g_poll(&stop, 1, ms);
        g_cancellable_release_fd(cancel);
    } else {
        g_usleep(static_cast<gulong>(ms) * 1000);
    }
}

// Whether `fd` is still the file at `path`.
bool still_at(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

PartialLock::~PartialLock() {
    if (fd_ >= 0) close(fd_);
}

Status PartialLock::take(const std::string& path, GCancellable* cancel, const std::function<void(uint64_t)>& waiting) {
    path_ = path;
    for (;;) {
        const int fd = open_partial(path);
        if (fd < 0) return partial_open_error(path);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) break;  // a file system without such locks
            if (cancelled(cancel)) {
                close(fd);
                return Error{"cancelled"};
            }
            struct stat info {};
            if (waiting && fstat(fd, &info) == 0) waiting(static_cast<uint64_t>(info.st_size));
            sleep_unless_cancelled(cancel, 100);
        }
        // The download that held it may have ended by renaming or deleting it: lock the file now at the name.
        if (still_at(fd, path)) {
            fd_ = fd;
            return ok_status();
        }
        close(fd);
    }
}

void PartialLock::remove_if_empty() {
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && info.st_size == 0 && still_at(fd_, path_)) unlink(path_.c_str());
}

Result<uint64_t> check_stored_file(const std::string& path, std::string_view sha256, uint64_t size,
                                   GCancellable* cancel, const HashProgressFn& progress, OpenFile* opened) {
    const int fd = open_own_file(path, O_RDONLY);
    if (fd < 0) return Error{os_error_text(errno)};
    struct stat info {};
    fstat(fd, &info);
    const auto bytes = static_cast<uint64_t>(info.st_size);
    Result<uint64_t> checked = Error{"大小或 sha256 与交付描述不一致"};
    if (size == 0 || bytes == size) {
        auto digest = hash_open_file(fd, bytes, cancel, progress);
        if (!digest) checked = Error{digest.error()};
        else if (*digest == sha256) checked = bytes;
    }
    // Read-only for everyone, even if someone made it writable meanwhile, where
    // the store lets it be changed: on one that cannot be (a read-only disk, a
    // file of another user) it is the package all the same.
    if (checked) (void)fchmod(fd, 0444);
    if (checked && opened != nullptr && lseek(fd, 0, SEEK_SET) == 0) *opened = OpenFile(fd);
    else close(fd);
    return checked;
}

Result<std::string> copy_under_free_name(const std::string& source, const std::string& dir, const std::string& name,
                                         GCancellable* cancel) {
    const int from = open_own_file(source, O_RDONLY);
    if (from < 0) return os_error("无法读取 " + lossy_utf8(source));
    // The free name is taken with O_EXCL: a file that appears meanwhile is never replaced.
    std::string target;
    int to = -1;
    while (to < 0) {
        target = free_path(dir, name);
        to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (to < 0 && errno != EEXIST) {
            const int errnum = errno;
            close(from);
            return os_error("无法在 " + lossy_utf8(dir) + " 写入副本", errnum);
        }
    }
    auto copied = read_through(from, cancel, [to](const char* data, size_t length) { return write_all(to, data, length); });
    close(from);
    if (copied && close(to) != 0) copied = Error{os_error_text(errno)};
    else if (!copied) close(to);
    if (!copied) {
        unlink(target.c_str());
        return Error{"复制到 " + lossy_utf8(target) + " 失败：" + copied.error()};
    }
    return target;
}

}  // namespace corvanta::package
