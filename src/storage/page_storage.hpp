#pragma once
// Keeping the page's storage (the user's projects) safe. WebKit drops a page-
// storage database it cannot open, and loses it when the disk fills, so the
// shell keeps verified copies of it: one at start-up and one at exit, the
// newest few kept. At start-up a missing, empty or damaged database is set
// aside under a dated name and the newest good copy put in its place, and the
// page is told what happened. Nothing here needs a display.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace corvanta {

inline constexpr size_t PAGE_STORAGE_COPIES_KEPT = 3;
// Below this much free space in the data folder the page warns before the user works.
inline constexpr uint64_t LOW_SPACE_BYTES = 64ull * 1024 * 1024;
// WebKit commits page-storage writes in batches, about half a second apart.
inline constexpr std::chrono::milliseconds PAGE_STORAGE_COMMIT_GRACE{800};

struct PageStoragePaths {
    std::string data_dir;  // the per-user data folder of the web views
    std::string database;  // the page-storage database of our origin
    std::string copies;    // where the copies and set-aside databases go
};
// The places under the web views' data folder.
PageStoragePaths page_storage_paths(const std::string& data_dir);

enum class DatabaseState { Good, Missing, Empty, Damaged };
// Opens the database read-only and runs SQLite's integrity check. Empty: no
// bytes, or no stored item at all.
DatabaseState inspect_database(const std::string& path);

// Copies the database with SQLite's online backup into the copies folder,
// checks the copy, and only then keeps it as the newest generation and drops
// the oldest beyond PAGE_STORAGE_COPIES_KEPT. A database that is not Good is
// not copied. `stamp` orders the generations ("20261212-171300-123").
Result<std::string> keep_page_storage_copy(const PageStoragePaths& paths, const std::string& stamp);

// What start-up found and did; the page shows it.
struct StorageReport {
    // Set when the database was missing, empty or damaged and copies existed.
    std::optional<std::string> problem;        // "missing", "empty" or "damaged"
    std::optional<std::string> restored_from;  // the copy now in place
    std::optional<std::string> kept_aside;     // where the replaced database lies now
    std::optional<uint64_t> free_bytes;        // in the data folder; nullopt if unknown
    bool low_space = false;
};

using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& dir)>;
// Free bytes for an unprivileged writer on the file system holding `dir`
// (or its nearest existing parent).
std::optional<uint64_t> free_space(const std::string& dir);

// Checks and, if need be, restores the database, then keeps a copy of it.
// Must run before any page opens the database.
StorageReport prepare_page_storage(const PageStoragePaths& paths, const std::string& stamp,
                                   const FreeSpaceProbe& probe = free_space);

// {"copies","freeBytes","keptAside","lowSpace","problem","restoredFrom"} for
// the page global (`copies`: the folder of the copies); absent facts are null.
nlohmann::json storage_report_json(const PageStoragePaths& paths, const StorageReport& report);

// Local time as "YYYYmmdd-HHMMSS-mmm": sorts in time order and names files.
std::string storage_stamp();

}  // namespace corvanta

namespace corvanta {

// The shell's hold on page storage: the start-up work runs on a thread of its
// own as soon as start() is called, and the page's window waits for it.
class PageStorageKeeper {
public:
    explicit PageStorageKeeper(PageStoragePaths paths) : paths_(std::move(paths)) {}
    void start();
    // Waits for start-up's work (call it off the main thread where it may wait).
    const StorageReport& report();
    const PageStoragePaths& paths() const { return paths_; }
    // Main thread: a page that may write page storage has opened.
    void page_opened() { page_opened_ = true; }
    // Waits for start-up's work, then keeps a copy; errors are dropped (the
    // previous generations stay). After a page has run it first gives WebKit
    // the time in which it commits the page's last writes.
    void keep_copy_at_exit();

private:
    PageStoragePaths paths_;
    std::shared_future<StorageReport> startup_;
    StorageReport not_started_;
    std::atomic<bool> page_opened_ = false;
};

}  // namespace corvanta
