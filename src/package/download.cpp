#include "package/download.hpp"

#include <libsoup/soup.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "package/files.hpp"
#include "package/http.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"

namespace corvanta::package {

namespace fs = std::filesystem;

namespace {

constexpr size_t READ_BYTES = 1 << 20;
constexpr size_t ERROR_TEXT_BYTES = 64 * 1024;
// While a download writes, the free space is looked at again after this much
// is written (and whenever the reserve is nearer): often enough to stop in
// time, seldom enough to cost nothing.
constexpr uint64_t SPACE_CHECK_BYTES = 4 * 1024 * 1024;

// How one request ended.
enum class Ending {
    Done,       // its piece arrived whole
    Stalled,    // nothing came in time
    Short,      // the body ended (or broke) before its announced end
    NoAnswer,   // the request got no answer at all
    Cancelled,  // the download was stopped
    Failed,     // an answer that ends the download
};

// The largest size a file can have: a server naming more names no package.
constexpr uint64_t LARGEST_FILE = std::numeric_limits<off_t>::max();

std::string_view header_value(SoupMessageHeaders* answer, const char* name) {
    const char* value = soup_message_headers_get_one(answer, name);
    return value ? value : "";
}

// A size as a server writes it, read with a check: nullopt unless its digits
// name a size that a file can have.
std::optional<uint64_t> file_size_in(std::string_view digits) {
    const auto size = parse_decimal(digits);
    if (!size || *size > LARGEST_FILE) return std::nullopt;
    return size;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The digits of the size a 416 answer gives ("Content-Range: bytes */{size}"), however many.
std::optional<std::string_view> unsatisfied_range_size(SoupMessageHeaders* answer) {
    const std::string_view text = header_value(answer, "Content-Range");
    constexpr std::string_view PREFIX = "bytes */";
    if (!text.starts_with(PREFIX) || !all_digits(text.substr(PREFIX.size()))) return std::nullopt;
    return text.substr(PREFIX.size());
}

// The piece a 206 answer holds ("Content-Range: bytes {first}-{last}/{total}").
struct PieceRange {
    uint64_t first = 0, last = 0;
    std::string_view total;  // as written: digits, or "*" when the server does not say
};

// nullopt unless the header is such a range of bytes that a file can hold.
std::optional<PieceRange> piece_range(std::string_view text) {
    if (!text.starts_with("bytes ")) return std::nullopt;
    text = trim_ascii_space(text.substr(6));
    const size_t dash = text.find('-'), slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = file_size_in(text.substr(0, dash));
    const auto last = file_size_in(text.substr(dash + 1, slash - dash - 1));
    const std::string_view total = text.substr(slash + 1);
    if (!first || !last || *last < *first) return std::nullopt;
    if (total != "*" && !all_digits(total)) return std::nullopt;
    return PieceRange{*first, *last, total};
}

// A page of text (a proxy's or a network's login page, an error page): never a package.
bool is_text(const char* media_type) { return media_type != nullptr && g_ascii_strncasecmp(media_type, "text/", 5) == 0; }

// A Content-Encoding other than none or identity: the bytes are not the package's as it is.
std::optional<std::string> foreign_encoding(SoupMessageHeaders* answer) {
    const char* value = soup_message_headers_get_one(answer, "Content-Encoding");
    if (value == nullptr) return std::nullopt;
    const std::string_view encoding = trim_ascii_space(value);
    if (encoding.empty() || g_ascii_strcasecmp(std::string(encoding).c_str(), "identity") == 0) return std::nullopt;
    return lossy_utf8(encoding);
}

class Download {
public:
    Download(const DownloadJob& job, const ProgressFn& progress, GCancellable* cancel)
        : job_(job), progress_(progress), client_(job.limits.stall, cancel, new_loopback_direct_resolver()) {}

    Outcome<StoredPackage> run();
    // A download that reported progress and ended on a failure reports once
    // more what the partial file holds now, so that the card's last word is true.
    void report_failure_end();

private:
    // One request for the bytes from the partial file's end to `last_byte`.
    Ending request(uint64_t last_byte);
    Ending answer(SoupMessage* message, uint64_t last_byte);
    // Reads the body to its end, writing nothing past `bound` (when known).
    Ending read_body(std::optional<uint64_t> bound, const std::string& beyond, int status);
    // A whole-file answer (of `length`, when its body is framed by one) that
    // cannot be the package: a page of text, or another length than the
    // package's; nullopt when it can be.
    std::optional<std::string> not_the_package(SoupMessageHeaders* answer, std::optional<uint64_t> length);
    // Learns the size the server announces (nullopt: none): one that changed
    // since its last answer means a changed package, one that is not the
    // descriptor's another package.
    bool learn_total(std::optional<uint64_t> announced, int status);
    // Whether the package of `total` bytes, of which the partial file holds
    // `kept`, fits on the disk above its reserve; else the failure says why.
    bool fits_on_disk(uint64_t total, uint64_t kept);
    // Whether `bytes` more may be written without the disk falling under its reserve.
    bool room_for(size_t bytes);
    Outcome<StoredPackage> verify_and_store();
    // The name the package is stored under (the server's, else the fallback), made safe.
    std::string file_name() const;
    // Waits before the attempt that follows `failures` attempts in a row that
    // brought nothing, saying when it starts; false when cancelled meanwhile.
    bool wait_to_reconnect(int failures);
    // Progress of the download, or (with `retry_at`) of a wait to reconnect.
    void report(bool final, std::optional<int64_t> retry_at = std::nullopt);
    // Reports `progress` unless (not `final`) one came less than `progress_every` ago.
    void send_progress(bool final, const Progress& progress);

    const DownloadJob& job_;
    const ProgressFn& progress_;
    HttpClient client_;
    PartialLock lock_;  // released after the partial file is closed
    PartialFile partial_;
    std::optional<uint64_t> total_;
    std::optional<uint64_t> announced_;  // the size the server last named
    uint64_t room_ = 0;                  // bytes that may be written before the free space is looked at again
    std::optional<std::string> disposition_;
    bool at_end_ = false;  // the server said that the file ends here
    int resumed_ = 0;
    uint64_t reached_ = 0;  // the most bytes the partial file has held
    std::string reason_;  // of the last request that got no answer
    std::optional<Failure> failure_;
    ProgressPace pace_{job_.limits.progress_every};
};

Outcome<StoredPackage> Download::run() {
    const std::string& dir = job_.location.dir;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return io_failure("无法创建目录 " + lossy_utf8(dir) + "：" + error.message());
    const std::vector<std::string> looked_at = finished_files(dir);
    const HashProgressFn checked = check_progress(progress_, job_.limits.progress_every);
    if (auto stored = find_stored(job_.location, job_.sha256, job_.size, client_.cancel(), checked)) return *stored;
    if (client_.cancelled()) return cancelled_failure();
    if (job_.size > 0) total_ = job_.size;

    // One download at a time writes the partial file; another shell's is waited for, its bytes shown.
    const std::string partial = partial_path(dir, job_.sha256);
    bool waited = false;
    const auto waiting = [this, &waited](uint64_t bytes) {
        waited = true;
        send_progress(false, {.received = bytes, .total = total_});
    };
    if (auto locked = lock_.take(partial, client_.cancel(), waiting); !locked)
        return client_.cancelled() ? cancelled_failure() : io_failure(locked.error());
    // What another download ended with, waited for or done since the look above:
    // the package stored, or a partial file to go on from.
    if (waited || finished_files(dir) != looked_at) {
        if (auto stored = find_stored(job_.location, job_.sha256, job_.size, client_.cancel(), checked)) {
            lock_.remove_if_empty();
            return *stored;
        }
        if (client_.cancelled()) return cancelled_failure();
    }

    if (auto opened = partial_.open(partial, client_.cancel(), checked); !opened)
        return client_.cancelled() ? cancelled_failure() : io_failure(opened.error());
    // More than the package can hold: nothing of it can be right.
    if (total_ && partial_.size() > *total_)
        if (auto emptied = partial_.restart(); !emptied) return io_failure(emptied.error());
    report(false);
    // What cannot fit is refused before a byte is asked for.
    if (total_ && !fits_on_disk(*total_, partial_.size())) return *failure_;

    // Attempts in a row that brought no byte past the most the partial file
    // has held: bytes that come again after a restart from the first byte are
    // no progress.
    int failures = 0;
    reached_ = partial_.size();
    const auto complete = [this] { return at_end_ || (total_ && partial_.size() == *total_); };
    while (!complete()) {
        // The ranges lie on a grid of their size, asked for in order; a range
        // cut short is asked for again from the byte reached.
        const uint64_t received = partial_.size();
        const uint64_t range_start = received - received % job_.limits.range_bytes;
        uint64_t range_end = range_start + job_.limits.range_bytes;
        if (total_) range_end = std::min(range_end, *total_);
        Ending ending = request(range_end - 1);
        // An answer that brought nothing is no progress, whatever it announced.
        if (ending == Ending::Done && partial_.size() == received && !complete()) ending = Ending::Short;
        // Bytes past any had before: the link works, if only for a while, and the count starts again.
        const bool advanced = partial_.size() > reached_;
        if (advanced) {
            reached_ = partial_.size();
            failures = 0;
        }
        switch (ending) {
            case Ending::Done: continue;
            case Ending::Cancelled: return cancelled_failure();
            case Ending::Failed: return *failure_;
            case Ending::Stalled:
            case Ending::Short: ++resumed_; break;
            case Ending::NoAnswer: break;  // not a resume
        }
        // The next attempt goes at once after one that brought bytes, after a wait otherwise.
        if (advanced) {
            report(true);
            continue;
        }
        if (++failures < job_.limits.attempts) {
            if (!wait_to_reconnect(failures)) return cancelled_failure();
            continue;
        }
        if (ending == Ending::NoAnswer)
            return Failure{.status = 0, .code = "network_error", .message = "取包失败：" + reason_};
        if (ending == Ending::Short) return interrupted_failure(partial_.size(), total_);
        return stalled_failure(partial_.size(), total_);
    }
    report(true);
    return verify_and_store();
}

Ending Download::request(uint64_t last_byte) {
    const uint64_t received = partial_.size();
    g_autoptr(SoupMessage) message = soup_message_new(SOUP_METHOD_GET, job_.url.c_str());
    if (message == nullptr) {
        failure_ = Failure{.status = 0, .code = "network_error", .message = "取包失败：无效的地址"};
        return Ending::Failed;
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    if (job_.token) soup_message_headers_replace(headers, "Authorization", ("Bearer " + *job_.token).c_str());
    soup_message_headers_set_range(headers, static_cast<goffset>(received), static_cast<goffset>(last_byte));
    // The bytes as they are: ranges and the digest count the package's own bytes.
    soup_message_headers_replace(headers, "Accept-Encoding", "identity");

    const Sent sent = client_.send(message);
    reason_ = sent.reason;
    const Ending ending = sent.ending == Wait::Cancelled ? Ending::Cancelled
                          : sent.ending == Wait::Stalled ? Ending::Stalled
                          : sent.ending == Wait::Failed  ? Ending::NoAnswer
                                                         : answer(message, last_byte);
    client_.end_request();
    return ending;
}

Ending Download::answer(SoupMessage* message, uint64_t last_byte) {
    const uint64_t received = partial_.size();
    const guint status = soup_message_get_status(message);
    const int code = static_cast<int>(status);
    SoupMessageHeaders* answer = soup_message_get_response_headers(message);
    if (status == SOUP_STATUS_PARTIAL_CONTENT || status == SOUP_STATUS_OK)
        if (auto encoding = foreign_encoding(answer)) {
            failure_ = encoding_failure(code, *encoding, received > 0);
            return Ending::Failed;
        }

    // A size that no file can have, wherever the server names it, is no package's.
    const auto impossible_size = [&](const char* header) {
        failure_ = bad_size_failure(code, std::string(header) + ": " + summary_of(header_value(answer, header)),
                                    received > 0);
        return Ending::Failed;
    };
    const auto unsatisfied =
        status == SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE ? unsatisfied_range_size(answer) : std::nullopt;
    const std::optional<uint64_t> server_size = unsatisfied ? file_size_in(*unsatisfied) : std::nullopt;

    std::optional<uint64_t> bound;
    std::string beyond;
    if (status == SOUP_STATUS_PARTIAL_CONTENT) {
        const auto piece = piece_range(header_value(answer, "Content-Range"));
        if (!piece || piece->first != received) {
            failure_ = Failure{.status = code, .code = "bad_range", .message = "平台返回的分片与请求的不符（HTTP 206）"};
            return Ending::Failed;
        }
        std::optional<uint64_t> total;  // "*": not said
        if (piece->total != "*" && !(total = file_size_in(piece->total))) return impossible_size("Content-Range");
        if (!learn_total(total, code)) return Ending::Failed;
        bound = piece->last + 1;
        beyond = "它所说的分片（bytes " + std::to_string(piece->first) + "-" + std::to_string(piece->last) + "）";
    } else if (status == SOUP_STATUS_OK) {
        // The length of a body framed by one.
        std::optional<uint64_t> length;
        if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH &&
            !(length = file_size_in(trim_ascii_space(header_value(answer, "Content-Length")))))
            return impossible_size("Content-Length");
        // The server ignored the range: this answer is the whole file, from its first byte, if it can be.
        if (auto what = not_the_package(answer, length)) {
            const char* type = soup_message_headers_get_content_type(answer, nullptr);
            failure_ = not_package_failure(*what, is_text(type), received > 0);
            return Ending::Failed;
        }
        if (received > 0) {
            if (auto emptied = partial_.restart(); !emptied) {
                failure_ = io_failure(emptied.error());
                return Ending::Failed;
            }
            report(false);
        }
        if (!learn_total(length, code)) return Ending::Failed;
    } else if (unsatisfied && !server_size) {
        return impossible_size("Content-Range");
    } else if (server_size && received > 0 && *server_size <= received) {
        if (*server_size == received) {
            // Everything was here already: a run stopped before it could check the
            // file. Unless the server's size is not the package's.
            if (!learn_total(server_size, code)) return Ending::Failed;
            total_ = received;
            return Ending::Done;
        }
        // The partial file holds more than the package: it cannot all be the package's. Start again.
        if (!learn_total(server_size, code)) return Ending::Failed;
        if (auto emptied = partial_.restart(); !emptied) {
            failure_ = io_failure(emptied.error());
            return Ending::Failed;
        }
        reached_ = 0;
        report(false);
        return Ending::Done;
    } else if (status == SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED) {
        // Not the platform's answer: the proxy on the way refused every login the shell could give.
        failure_ = proxy_login_failure(client_.proxy_asked().value_or(""));
        return Ending::Failed;
    } else {
        failure_ = platform_error(code, client_.read_text(ERROR_TEXT_BYTES, job_.limits.error_text));
        return Ending::Failed;
    }
    // Nothing is written past the package's end, whatever the answer says.
    if (total_ && (!bound || *bound >= *total_)) {
        bound = total_;
        beyond = "数据包的大小（" + std::to_string(*total_) + " 字节）";
    }
    if (!disposition_)
        if (const char* value = soup_message_headers_get_one(answer, "Content-Disposition")) disposition_ = value;
    const Ending ending = read_body(bound, beyond, code);
    // Of a file whose size nobody gave, the whole file read to its end, or a
    // piece shorter than asked for, is the end; a body that stalled is not.
    if (ending == Ending::Done && !total_ && (status == SOUP_STATUS_OK || *bound <= last_byte)) at_end_ = true;
    return ending;
}

std::optional<std::string> Download::not_the_package(SoupMessageHeaders* answer, std::optional<uint64_t> length) {
    const char* type = soup_message_headers_get_content_type(answer, nullptr);
    const std::string shown = type ? lossy_utf8(type) : "无类型";
    if (is_text(type)) {
        const std::string summary = summary_of(client_.read_text(ERROR_TEXT_BYTES, job_.limits.error_text));
        return summary.empty() ? shown : shown + " · " + summary;
    }
    if (total_ && length && *length != *total_)
        return shown + " · " + std::to_string(*length) + " 字节，数据包为 " + std::to_string(*total_) + " 字节";
    return std::nullopt;
}

bool Download::learn_total(std::optional<uint64_t> announced, int status) {
    if (!announced) return true;  // the server does not say
    const uint64_t size = *announced;
    if (announced_ && size != *announced_) {
        failure_ = changed_failure(status, *announced_, size);
        partial_.discard();
        return false;
    }
    announced_ = size;
    if (!total_) {
        total_ = size;
        // Told the size only now: what cannot fit is refused before its first byte.
        return fits_on_disk(size, partial_.size());
    }
    if (size == *total_) return true;
    failure_ = size_mismatch_failure(status, *total_, size);
    partial_.discard();
    return false;
}

bool Download::fits_on_disk(uint64_t total, uint64_t kept) {
    // A partial file longer than the package is emptied: all of it is still to come.
    const uint64_t needed = kept <= total ? total - kept : total;
    const auto free = job_.free_space(job_.location.dir);
    if (needed == 0 || !free) return true;
    const uint64_t spare = *free > job_.limits.disk_reserve ? *free - job_.limits.disk_reserve : 0;
    if (needed <= spare) return true;
    failure_ = disk_short_failure(lossy_utf8(job_.location.dir), needed, *free, job_.limits.disk_reserve,
                                  kept > 0 && kept <= total);
    // A partial file this download made and put nothing in is not left behind.
    if (partial_.size() == 0) partial_.discard();
    return false;
}

bool Download::room_for(size_t bytes) {
    // Whatever the size: another program may fill the disk while this one writes.
    if (bytes <= room_) return true;
    const auto free = job_.free_space(job_.location.dir);
    if (!free) {
        room_ = SPACE_CHECK_BYTES;  // nothing to go by: write on, and look again later
        return true;
    }
    const uint64_t spare = *free > job_.limits.disk_reserve ? *free - job_.limits.disk_reserve : 0;
    if (spare < bytes) {
        failure_ = disk_space_failure(lossy_utf8(job_.location.dir), *free, job_.limits.disk_reserve,
                                      partial_.size() > 0);
        return false;
    }
    room_ = std::min(spare, SPACE_CHECK_BYTES);
    return true;
}

Ending Download::read_body(std::optional<uint64_t> bound, const std::string& beyond, int status) {
    std::vector<char> buffer(READ_BYTES);
    for (;;) {
        const Read read = client_.read(buffer.data(), buffer.size());
        if (read.ending == Wait::Cancelled) return Ending::Cancelled;
        if (read.ending == Wait::Stalled) return Ending::Stalled;
        if (read.ending == Wait::Failed) return Ending::Short;  // the connection broke mid-body
        if (read.bytes == 0) break;
        // What fits before the bound is the package's; what lies past it is not written.
        const uint64_t left = bound ? *bound - std::min(*bound, partial_.size()) : read.bytes;
        const size_t fits = static_cast<size_t>(std::min<uint64_t>(read.bytes, left));
        if (!room_for(fits)) return Ending::Failed;
        if (auto written = partial_.append(buffer.data(), fits); !written) {
            // A full disk is no error of the program's: the bytes written stay for when there is room.
            failure_ = partial_.disk_full()
                           ? disk_full_failure(lossy_utf8(job_.location.dir), std::strerror(partial_.write_error()),
                                               partial_.size() > 0)
                           : io_failure(written.error());
            return Ending::Failed;
        }
        room_ -= std::min<uint64_t>(room_, fits);
        report(false);
        if (fits < read.bytes) {
            failure_ = overrun_failure(status, beyond, partial_.size() > 0);
            return Ending::Failed;
        }
    }
    if (bound && partial_.size() < *bound) return Ending::Short;
    return Ending::Done;
}

Outcome<StoredPackage> Download::verify_and_store() {
    const uint64_t received = partial_.size();
    const std::string digest = partial_.digest();
    if ((job_.size > 0 && received != job_.size) || digest != job_.sha256) {
        partial_.discard();
        return mismatch_failure(received, digest, file_name());
    }
    const std::string name = file_name();
    const std::string path = (fs::path(job_.location.dir) / name).string();
    if (auto stored = partial_.finish(path, job_.place); !stored) return io_failure(stored.error());
    return StoredPackage{.path = path, .dir = job_.location.dir, .relative_dir = job_.location.relative_dir,
                         .name = name, .size = received, .sha256 = digest, .resumed = resumed_, .reused = false};
}

std::string Download::file_name() const {
    return safe_segment(file_name_from_disposition(disposition_, job_.fallback_name));
}

bool Download::wait_to_reconnect(int failures) {
    // The first wait, doubled after each further attempt, at most the longest.
    auto wait = job_.limits.first_wait;
    for (int n = 1; n < failures && wait < job_.limits.longest_wait; ++n) wait *= 2;
    wait = std::min(wait, job_.limits.longest_wait);
    report(true, g_get_real_time() / 1000 + wait.count());
    if (client_.pause(wait) == Wait::Cancelled) return false;
    report(true);  // the next attempt starts
    return true;
}

void Download::report_failure_end() {
    if (pace_.started()) report(true);
}

void Download::report(bool final, std::optional<int64_t> retry_at) {
    send_progress(final, {.received = partial_.size(), .total = total_, .resumed = resumed_,
                          .phase = retry_at ? Phase::Wait : Phase::Download, .retry_at = retry_at});
}

void Download::send_progress(bool final, const Progress& progress) {
    if (progress_ && pace_.due(final)) progress_(progress);
}

}  // namespace

ProgressPace::ProgressPace(std::chrono::milliseconds every)
    : every_us_(std::chrono::duration_cast<std::chrono::microseconds>(every).count()) {}

bool ProgressPace::due(bool final) {
    const gint64 now = g_get_monotonic_time();
    if (!final && last_ != 0 && now - last_ < every_us_) return false;
    last_ = now;
    return true;
}

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::Download: return "download";
        case Phase::Check: return "check";
        case Phase::Upload: return "upload";
        case Phase::Wait: return "wait";
    }
    return "download";
}

HashProgressFn check_progress(const ProgressFn& progress, std::chrono::milliseconds every) {
    if (!progress) return {};
    auto pace = std::make_shared<ProgressPace>(every);
    return [progress, pace](uint64_t hashed, uint64_t total) {
        if (pace->due(hashed == 0 || hashed == total))
            progress({.received = hashed, .total = total, .phase = Phase::Check});
    };
}

Outcome<StoredPackage> download_package(const DownloadJob& job, const ProgressFn& progress, GCancellable* cancel) {
    prepare_http_types();  // before the system's proxy resolver may start the dconf thread
    Download download(job, progress, cancel);
    auto outcome = download.run();
    if (!outcome) download.report_failure_end();
    return outcome;
}

std::vector<std::string> finished_files(const std::string& dir) {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // A link is no file of ours, whatever it leads to.
        if (name.starts_with(".") || entry.symlink_status(error).type() != fs::file_type::regular) continue;
        found.emplace_back(entry.last_write_time(error), entry.path().string());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& [time, path] : found) paths.push_back(std::move(path));
    return paths;
}

std::optional<StoredPackage> find_stored(const PackageLocation& location, std::string_view sha256, uint64_t size,
                                         GCancellable* cancel, const HashProgressFn& progress, OpenFile* opened) {
    for (const std::string& path : finished_files(location.dir)) {
        auto bytes = check_stored_file(path, sha256, size, cancel, progress, opened);
        if (!bytes) continue;
        return StoredPackage{.path = path, .dir = location.dir, .relative_dir = location.relative_dir,
                             .name = fs::path(path).filename().string(), .size = *bytes, .sha256 = std::string(sha256),
                             .resumed = 0, .reused = true};
    }
    return std::nullopt;
}

}  // namespace corvanta::package
