#pragma once
// Fetching a delivery package into its authoritative directory: ranged
// requests with the user's bearer token, every wait watched for a stall and
// resumed with a Range from the byte reached, the body written to a partial
// file and hashed as it is written (never held in memory), then checked
// against the descriptor's size and digest and made read-only under its
// name. A partial file left by a stop or a crash is resumed the next time.
// An answer that is not the package, or more than it, ends the download as
// what it is, and nothing past the package's bytes is written.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package/files.hpp"
#include "package/location.hpp"
#include "package/outcome.hpp"
#include "storage/page_storage.hpp"

typedef struct _GCancellable GCancellable;

namespace corvanta::package {

struct FetchLimits {
    uint64_t range_bytes = 8 * 1024 * 1024;     // asked for per request
    std::chrono::milliseconds stall{20'000};    // without a byte, an attempt has stalled
    // While a package is sent to the engine: the engine took no byte this long, the import has stalled.
    std::chrono::milliseconds engine_stall{60'000};
    int attempts = 9;                           // in a row that bring nothing, before giving up
    // After an attempt that brought nothing, the next waits this long, twice
    // as long after each further one, at most `longest_wait`: an outage of a
    // minute (Wi-Fi roaming, a VPN reconnecting, a lid closed) is ridden out.
    std::chrono::milliseconds first_wait{1'000};
    std::chrono::milliseconds longest_wait{30'000};
    std::chrono::milliseconds progress_every{100};
    // An error answer's text (for its message) is read this long at most in
    // all: a body that trickles must not hold up the answer.
    std::chrono::milliseconds error_text{5'000};
    // Writing stops before the data root's file system has less than this
    // free, whatever the package's size (another program may fill the disk
    // meanwhile; of a package whose size nobody gives, nothing else bounds
    // the body), and a package of known size whose rest cannot fit above it
    // is refused before its first byte. The same floor at which the page
    // warns that its storage runs short, so a download never takes the room
    // the projects need.
    uint64_t disk_reserve = LOW_SPACE_BYTES;
};

// What the package work is doing while it reports progress.
enum class Phase {
    Download,  // fetching: `received` bytes are in the partial file
    Check,     // hashing a partial or stored file: `received` bytes hashed
    Upload,    // sending the stored package to the engine: `received` bytes sent
    Wait,      // waiting to reconnect: `received` bytes kept, next try at `retry_at`
};

struct Progress {
    uint64_t received = 0;
    std::optional<uint64_t> total;
    int resumed = 0;
    Phase phase = Phase::Download;
    // Phase::Wait: when the next attempt starts, in milliseconds since the Unix epoch.
    std::optional<int64_t> retry_at;
};

// "download", "check", "upload", "wait": the phase as the page reads it.
const char* phase_name(Phase phase);
using ProgressFn = std::function<void(const Progress&)>;

// The pace of progress reports: one at most every `every`, but always the
// first and a final one.
class ProgressPace {
public:
    explicit ProgressPace(std::chrono::milliseconds every);
    // Whether a report is due now; if so, the next is counted from now.
    bool due(bool final);
    // Whether any report was let through.
    bool started() const { return last_ != 0; }

private:
    int64_t every_us_;
    int64_t last_ = 0;  // monotonic µs of the last report; 0 before the first
};

// The hashing of a file as Phase::Check progress: at its start and end, and
// at most every `every` between.
HashProgressFn check_progress(const ProgressFn& progress, std::chrono::milliseconds every);

struct DownloadJob {
    std::string url;
    std::optional<std::string> token;
    std::string sha256;  // expected, lower-case
    uint64_t size = 0;   // expected; 0 when unknown
    PackageLocation location;
    std::string fallback_name;
    FetchLimits limits;
    // Free bytes on the file system of a folder; nullopt when unknown.
    FreeSpaceProbe free_space = corvanta::free_space;
    // How the finished package is put in place.
    PlaceCalls place;
};

// Runs on the calling thread until the package is stored, the download fails,
// or `cancel` (may be null) is cancelled ("cancelled"; the partial file stays
// for the next time). Progress comes at most every `progress_every`, and once
// at the end: of a download that fails, with what the partial file holds then.
Outcome<StoredPackage> download_package(const DownloadJob& job, const ProgressFn& progress, GCancellable* cancel);

// The finished files of a package's directory (regular files: not partial
// files, nor links), newest first.
std::vector<std::string> finished_files(const std::string& dir);

// A finished file in the package's directory with the expected size (when
// known) whose digest is `sha256`, made read-only again; nullopt when none.
// Hashes whole files, as `progress` hears: for a worker thread. With
// `opened`, the file found stays open there, as check_stored_file keeps it.
std::optional<StoredPackage> find_stored(const PackageLocation& location, std::string_view sha256, uint64_t size,
                                         GCancellable* cancel, const HashProgressFn& progress = {},
                                         OpenFile* opened = nullptr);

}  // namespace corvanta::package
