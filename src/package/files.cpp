#include "package/files.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

PartialFile::~PartialFile() {
    if (fd_ >= 0) close(fd_);
}

Status PartialFile::open(const std::string& path, GCancellable* cancel) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
    if (auto written = write_all(fd_, data, length); !written)
        return Error{"写入数据包失败（" + lossy_utf8(path_) + "）：" + written.error()};
    hash_.update(data, length);
    size_ += length;
    return ok_status();
}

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
    if (fchmod(fd_, 0444) != 0) return os_error("无法设为只读");
    close(fd_);
    fd_ = -1;
    if (rename(path_.c_str(), final_path.c_str()) != 0)
        return os_error("无法把数据包放到 " + lossy_utf8(final_path));
    return ok_status();
}

void PartialFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(path_.c_str());
}

Result<std::string> hash_file(const std::string& path, GCancellable* cancel) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{os_error_text(errno)};
    Sha256 hash;
    auto read = read_through(fd, cancel, [&hash](const char* data, size_t length) {
        hash.update(data, length);
        return ok_status();
    });
    close(fd);
    if (!read) return Error{read.error()};
    return hash.hex_digest();
}

Result<std::string> copy_under_free_name(const std::string& source, const std::string& dir, const std::string& name,
                                         GCancellable* cancel) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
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
