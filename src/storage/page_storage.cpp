/*
 * Checks, restores and copies the page-storage SQLite database that WebKit keeps under the data
 * folder. inspect_database classifies a file. backup_database copies through SQLite's online
 * backup into a temporary name, and a copy is renamed into place only after it inspects Good.
 * prepare_page_storage sets a bad database aside, restores the newest good copy and then keeps a
 * fresh one. PageStorageKeeper runs that on its own thread and makes report() and the exit copy
 * wait for it.
 */
#include "storage/page_storage.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "util/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// WebKit keeps the page storage of corvanta://app in this file.
constexpr std::string_view DATABASE_FILE = "webview/localstorage/corvanta_app_0.localstorage";
constexpr std::string_view COPIES_DIR = "page-storage-copies";
constexpr std::string_view COPY_PREFIX = "page-storage-";
constexpr std::string_view SET_ASIDE_PREFIX = "damaged-";
constexpr std::string_view COPY_SUFFIX = ".sqlite3";
// SQLite's companions of a database in write-ahead-log mode.
constexpr std::string_view COMPANIONS[] = {"-wal", "-shm"};
// Connections wait up to 2 s on a locked database before a statement fails with busy.
constexpr int BUSY_TIMEOUT_MS = 2000;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

Result<Database> open_database(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before rc is checked, so a handle SQLite returns on failure is still closed.
    Database db(raw);
    if (rc != SQLITE_OK) return Error{raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    return db;
}

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The first column of each row of a query, as text; an error if it fails.
Result<std::vector<std::string>> query_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // The statement is owned only once prepared; on failure nothing needs finalizing.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return Error{sqlite3_errmsg(db)};
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw);
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(raw, 0);
        // A NULL first column reads as an empty string.
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    // Any end other than SQLITE_DONE means the query broke off partway.
    if (rc != SQLITE_DONE) return Error{sqlite3_errmsg(db)};
    return rows;
}

std::string sql_quoted(std::string_view name) {
    std::string out = "\"";
    // Embedded double quotes are doubled: a table named a"b becomes "a""b".
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string companion(const std::string& path, std::string_view suffix) { return path + std::string(suffix); }

// Moves a database and its companions; a companion that is absent is skipped.
Status move_database(const std::string& from, const std::string& to) {
    std::error_code error;
    // The main file moves first; if that fails, no companion has moved.
    fs::rename(from, to, error);
    if (error) return Error{error.message()};
    for (auto suffix : COMPANIONS) {
        if (!fs::exists(companion(from, suffix))) continue;
        fs::rename(companion(from, suffix), companion(to, suffix), error);
        if (error) return Error{error.message()};
    }
    return ok_status();
}

void remove_database(const std::string& path) {
    std::error_code ignored;
    // Errors are ignored, so an absent file or companion is not a failure.
    fs::remove(path, ignored);
    for (auto suffix : COMPANIONS) fs::remove(companion(path, suffix), ignored);
}

// The kept copies, newest first.
std::vector<std::string> copies_newest_first(const PageStoragePaths& paths) {
    std::vector<std::string> found;
    std::error_code error;
    // An unreadable folder or entry ends the listing quietly with what was found so far.
    for (fs::directory_iterator it(paths.copies, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(COPY_PREFIX) && name.ends_with(COPY_SUFFIX)) found.push_back(it->path().string());
    }
    // Stamps sort in time order, so reverse name order is newest first. Set-aside "damaged-" files
    // do not match the prefix and are never listed.
    std::sort(found.rbegin(), found.rend());
    return found;
}

// Copies with SQLite's online backup, which reads a consistent state even
// while another process writes, and syncs the result to disk.
Status backup_database(const std::string& from, const std::string& to) {
    auto source = open_database(from, SQLITE_OPEN_READONLY);
    if (!source) return Error{source.error()};
    auto target = open_database(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!target) return Error{target.error()};
    sqlite3_backup* backup = sqlite3_backup_init(target->get(), "main", source->get(), "main");
    if (backup == nullptr) return Error{sqlite3_errmsg(target->get())};
    int rc;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    // Called on every path so the backup handle is released even after an error.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return Error{sqlite3_errstr(rc)};
    // The copy stands alone: no write-ahead log beside it.
    auto mode = query_texts(target->get(), "PRAGMA journal_mode=DELETE");
    if (!mode) return Error{mode.error()};
    return ok_status();
}

const char* problem_name(DatabaseState state) {
    switch (state) {
        case DatabaseState::Missing: return "missing";
        case DatabaseState::Empty: return "empty";
        // Only Damaged reaches this case, since a Good database never needs repair.
        default: return "damaged";
    }
}

// Puts the newest good copy in place of the database; nullopt if none is good.
Result<std::optional<std::string>> restore_newest_copy(const PageStoragePaths& paths) {
    for (const auto& copy : copies_newest_first(paths)) {
        // A copy that fails inspection is skipped, and the next older one is tried.
        if (inspect_database(copy) != DatabaseState::Good) continue;
        std::error_code error;
        fs::create_directories(fs::path(paths.database).parent_path(), error);
        // The restore is built under a temporary name and renamed over the database, so the
        // database path never holds a half-written copy.
        const std::string partial = paths.database + ".restoring";
        remove_database(partial);
        // A failed backup ends the restore with an error instead of trying older copies.
        if (auto copied = backup_database(copy, partial); !copied) {
            remove_database(partial);
            return Error{copied.error()};
        }
        fs::rename(partial, paths.database, error);
        if (error) return Error{error.message()};
        return std::optional<std::string>(copy);
    }
    // No copy read back Good, or none exists.
    return std::optional<std::string>();
}

}  // namespace

PageStoragePaths page_storage_paths(const std::string& data_dir) {
    return {
        .data_dir = data_dir,
        .database = join_path(data_dir, DATABASE_FILE),
        .copies = join_path(data_dir, COPIES_DIR),
    };
}

DatabaseState inspect_database(const std::string& path) {
    std::error_code error;
    // exists() reports false on an error, so a path that cannot be checked counts as Missing.
    if (!fs::exists(path, error)) return DatabaseState::Missing;
    // A zero size counts only when it was read without error.
    if (fs::file_size(path, error) == 0 && !error) return DatabaseState::Empty;
    auto db = open_database(path, SQLITE_OPEN_READONLY);
    if (!db) return DatabaseState::Damaged;
    auto check = query_texts(db->get(), "PRAGMA integrity_check");
    // A healthy database answers with a single row "ok"; any other answer is Damaged.
    if (!check || check->size() != 1 || check->front() != "ok") return DatabaseState::Damaged;
    auto tables = query_texts(db->get(), "SELECT name FROM sqlite_schema WHERE type = 'table'");
    if (!tables) return DatabaseState::Damaged;
    for (const auto& table : *tables) {
        auto rows = query_texts(db->get(), ("SELECT 1 FROM " + sql_quoted(table) + " LIMIT 1").c_str());
        if (!rows) return DatabaseState::Damaged;
        // The first table holding any row makes the database Good; if all tables are empty, or
        // there are none, it is Empty.
        if (!rows->empty()) return DatabaseState::Good;
    }
    return DatabaseState::Empty;
}

namespace {

// keep_page_storage_copy for a database already known to be Good.
Result<std::string> copy_good_database(const PageStoragePaths& paths, const std::string& stamp) {
    std::error_code error;
    fs::create_directories(paths.copies, error);
    if (error) return Error{error.message()};
    // With stamp "20261212-171300-123" the copy is named
    // "page-storage-20261212-171300-123.sqlite3".
    const std::string name = std::string(COPY_PREFIX) + stamp + std::string(COPY_SUFFIX);
    const std::string copy = join_path(paths.copies, name);
    const std::string partial = copy + ".partial";
    remove_database(partial);
    Status copied = backup_database(paths.database, partial);
    // A copy is kept only once it reads back whole: a full disk leaves nothing half-written.
    if (copied && inspect_database(partial) != DatabaseState::Good) copied = Error{"the copy does not read back"};
    if (!copied) {
        remove_database(partial);
        return Error{copied.error()};
    }
    // Only the checked copy gets its final name, so copies_newest_first never lists a partial
    // file.
    fs::rename(partial, copy, error);
    if (error) {
        remove_database(partial);
        return Error{error.message()};
    }
    auto copies = copies_newest_first(paths);
    // With 3 kept and 5 copies listed, indices 3 and 4, the two oldest, are removed; removal
    // errors are ignored.
    for (size_t i = PAGE_STORAGE_COPIES_KEPT; i < copies.size(); ++i) fs::remove(copies[i], error);
    return copy;
}

}  // namespace

Result<std::string> keep_page_storage_copy(const PageStoragePaths& paths, const std::string& stamp) {
    // Anything but Good, including a missing database, is refused before any file is written.
    if (inspect_database(paths.database) != DatabaseState::Good) return Error{"nothing to copy"};
    return copy_good_database(paths, stamp);
}

std::optional<uint64_t> free_space(const std::string& dir) {
    fs::path at = dir;
    std::error_code error;
    while (!at.empty() && !fs::exists(at, error)) at = at.parent_path();
    struct statvfs info {};
    if (at.empty() || statvfs(at.c_str(), &info) != 0) return std::nullopt;
    // Blocks free to an unprivileged writer times the fragment size.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

StorageReport prepare_page_storage(const PageStoragePaths& paths, const std::string& stamp,
                                   const FreeSpaceProbe& probe) {
    StorageReport report;
    const DatabaseState state = inspect_database(paths.database);
    // A missing or empty database is a problem only when copies exist (not on a first start).
    const bool repair = state == DatabaseState::Damaged ||
                        (state != DatabaseState::Good && !copies_newest_first(paths).empty());
    if (repair) {
        report.problem = problem_name(state);
        std::error_code error;
        fs::create_directories(paths.copies, error);
        // An Empty or Damaged file is moved aside; if the move fails, kept_aside stays unset and
        // the restore still runs.
        if (state != DatabaseState::Missing) {
            // Set aside, never deleted: what it holds may still be read by hand.
            const std::string aside = join_path(paths.copies, std::string(SET_ASIDE_PREFIX) + stamp + std::string(COPY_SUFFIX));
            if (move_database(paths.database, aside)) report.kept_aside = aside;
        } else {
            remove_database(paths.database);  // stray companions of a database that is gone
        }
        // A restore error is dropped; restored_from is set only when a copy was put in place.
        if (auto restored = restore_newest_copy(paths); restored && *restored) report.restored_from = **restored;
    }
    // A Good database, or a checked copy just put in its place, is whole: no
    // second integrity check before copying it. Otherwise there is nothing to copy.
    if (state == DatabaseState::Good || report.restored_from) (void)copy_good_database(paths, stamp);
    report.free_bytes = probe(paths.data_dir);
    // Unknown free space never counts as low; the threshold is 64 × 1024 × 1024 = 67,108,864
    // bytes.
    report.low_space = report.free_bytes && *report.free_bytes < LOW_SPACE_BYTES;
    return report;
}

nlohmann::json storage_report_json(const PageStoragePaths& paths, const StorageReport& report) {
    auto text_or_null = [](const std::optional<std::string>& text) {
        // Paths go through lossy_utf8 so that bytes which are not UTF-8 cannot make the JSON fail.
        return text ? nlohmann::json(lossy_utf8(*text)) : nlohmann::json(nullptr);
    };
    return {
        {"copies", lossy_utf8(paths.copies)},
        {"freeBytes", report.free_bytes ? nlohmann::json(*report.free_bytes) : nlohmann::json(nullptr)},
        {"keptAside", text_or_null(report.kept_aside)},
        {"lowSpace", report.low_space},
        {"problem", text_or_null(report.problem)},
        {"restoredFrom", text_or_null(report.restored_from)},
    };
}

std::string storage_stamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    // strftime writes 15 characters, and "-" plus the zero-padded milliseconds 0–999 brings the
    // total to 19, within the 32-byte buffer.
    std::snprintf(text + n, sizeof text - n, "-%03ld", static_cast<long>(now.tv_usec / 1000));
    return text;
}

}  // namespace corvanta

namespace corvanta {

void PageStorageKeeper::start() {
    // The paths are copied into the task; share() lets report() return a reference to the result
    // repeatedly.
    startup_ = std::async(std::launch::async, [paths = paths_] {
                   return prepare_page_storage(paths, storage_stamp());
               }).share();
}

// Before start() it returns the empty default report without waiting.
const StorageReport& PageStorageKeeper::report() { return startup_.valid() ? startup_.get() : not_started_; }

void PageStorageKeeper::keep_copy_at_exit() {
    // Waits first so the exit copy cannot run alongside start-up's restore or copy.
    if (startup_.valid()) startup_.wait();
    // The 800 ms grace applies only once a page has opened.
    if (page_opened_) std::this_thread::sleep_for(PAGE_STORAGE_COMMIT_GRACE);
    (void)keep_page_storage_copy(paths_, storage_stamp());
}

}  // namespace corvanta
