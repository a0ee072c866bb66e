#include "package/files.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<std::string> hash_open_file(int fd, GCancellable* cancel) {
    Sha256 hash;
    auto read = read_through(fd, cancel, [&hash](const char* data, size_t length) {
        hash.update(data, length);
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

}  // namespace

PartialFile::~PartialFile() {
    if (fd_ >= 0) close(fd_);
}

Status PartialFile::open(const std::string& path, GCancellable* cancel) {
    path_ = path;
    fd_ = open_partial(path);
    if (const int errnum = errno; fd_ < 0 && (errnum == EROFS || errnum == EACCES || errnum == EPERM)) {
        // Only a download needs a store it can change: say that this one cannot be.
        const std::string dir = std::filesystem::path(path).parent_path().string();
        return Error{"无法下载到 " + lossy_utf8(dir) + "：这个目录是只读的（" + std::strerror(errnum) + "）"};
    }
    if (fd_ < 0) return os_error("无法写入数据包文件 " + lossy_utf8(path));
    size_ = 0;
    hash_.reset();
    // What an earlier run left is hashed before anything is added to it.
    auto hashed = read_through(fd_, cancel, [this](const char* data, size_t length) {
        hash_.update(data, length);
        size_ += length;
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
    return ok_status();
}

bool PartialFile::disk_full() const { return write_error_ == ENOSPC || write_error_ == EDQUOT; }

Status PartialFile::restart() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return os_error("无法清空未完成的数据包");
    hash_.reset();
    size_ = 0;
    return ok_status();
}

std::string PartialFile::digest() {
    // Reading the digest resets it: hash the file's bytes again only if it goes on.
    return hash_.hex_digest();
}

Status PartialFile::finish(const std::string& final_path) {
    // Renamed first: a finish that fails or is cut short leaves a partial file
    // that the next download can still open and finish.
    if (rename(path_.c_str(), final_path.c_str()) != 0)
        return os_error("无法把数据包放到 " + lossy_utf8(final_path));
    const int made_read_only = fchmod(fd_, 0444);
    const int errnum = errno;
    close(fd_);
    fd_ = -1;
    if (made_read_only != 0) return os_error("无法把 " + lossy_utf8(final_path) + " 设为只读", errnum);
    return ok_status();
}

void PartialFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    unlink(path_.c_str());
}

Result<uint64_t> check_stored_file(const std::string& path, std::string_view sha256, uint64_t size,
                                   GCancellable* cancel) {
    const int fd = open_own_file(path, O_RDONLY);
    if (fd < 0) return Error{os_error_text(errno)};
    struct stat info {};
    fstat(fd, &info);
    const auto bytes = static_cast<uint64_t>(info.st_size);
    Result<uint64_t> checked = Error{"大小或 sha256 与交付描述不一致"};
    if (size == 0 || bytes == size) {
        auto digest = hash_open_file(fd, cancel);
        if (!digest) checked = Error{digest.error()};
        else if (*digest == sha256) checked = bytes;
    }
    // Read-only for everyone, even if someone made it writable meanwhile, where
    // the store lets it be changed: on one that cannot be (a read-only disk, a
    // file of another user) it is the package all the same.
    if (checked) fchmod(fd, 0444);
    close(fd);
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
