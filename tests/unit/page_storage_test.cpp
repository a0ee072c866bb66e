#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "storage/page_storage.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class PageStorage : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/corvanta-storage-XXXXXX";
        root_ = mkdtemp(dir);
        paths_ = page_storage_paths(root_);
        fs::create_directories(fs::path(paths_.database).parent_path());
    }
    void TearDown() override { fs::remove_all(root_); }

    // A database like WebKit's, holding one item.
    void write_database(const std::string& value) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(paths_.database.c_str(), &db), SQLITE_OK);
        const std::string sql = "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE, value BLOB);"
                                "INSERT OR REPLACE INTO ItemTable VALUES ('velde.projects', '" + value + "');";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::vector<std::string> copies() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(paths_.copies)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
    PageStoragePaths paths_;
};

TEST_F(PageStorage, InspectsTheStatesOfADatabase) {
    EXPECT_EQ(inspect_database(paths_.database), DatabaseState::Missing);
    std::ofstream(paths_.database).close();
    EXPECT_EQ(inspect_database(paths_.database), DatabaseState::Empty);
    fs::remove(paths_.database);
    write_database("[]");
    EXPECT_EQ(inspect_database(paths_.database), DatabaseState::Good);
    fs::resize_file(paths_.database, 2048);
    EXPECT_EQ(inspect_database(paths_.database), DatabaseState::Damaged);
    std::ofstream(paths_.database, std::ios::trunc) << "SQLite format 2 and then nothing useful";
    EXPECT_EQ(inspect_database(paths_.database), DatabaseState::Damaged);
}

TEST_F(PageStorage, KeepsTheNewestGenerationsOnly) {
    write_database("[1]");
    for (auto stamp : {"20260101-000000-001", "20260101-000000-002", "20260101-000000-003", "20260101-000000-004"})
        ASSERT_TRUE(keep_page_storage_copy(paths_, stamp).ok());
    EXPECT_EQ(copies(), (std::vector<std::string>{"page-storage-20260101-000000-002.sqlite3",
                                                  "page-storage-20260101-000000-003.sqlite3",
                                                  "page-storage-20260101-000000-004.sqlite3"}));
    // A damaged database is never copied: the good generations stay.
    fs::resize_file(paths_.database, 2048);
    EXPECT_FALSE(keep_page_storage_copy(paths_, "20260101-000000-005").ok());
    EXPECT_EQ(copies().size(), PAGE_STORAGE_COPIES_KEPT);
    EXPECT_EQ(copies().back(), "page-storage-20260101-000000-004.sqlite3");
}

TEST_F(PageStorage, ADamagedDatabaseWithoutCopiesIsSetAsideAndSaidSo) {
    write_database("[1]");
    fs::resize_file(paths_.database, 2048);
    StorageReport report = prepare_page_storage(paths_, "20260102-000000-000", [](const std::string&) {
        return std::optional<uint64_t>(LOW_SPACE_BYTES - 1);
    });
    EXPECT_EQ(report.problem, "damaged");
    EXPECT_EQ(report.restored_from, std::nullopt);
    EXPECT_EQ(report.kept_aside, paths_.copies + "/damaged-20260102-000000-000.sqlite3");
    EXPECT_EQ(fs::file_size(*report.kept_aside), 2048u);
    EXPECT_FALSE(fs::exists(paths_.database));
    EXPECT_TRUE(report.low_space);
    EXPECT_EQ(storage_report_json(paths_, report).dump(),
              "{\"copies\":\"" + paths_.copies + "\",\"freeBytes\":67108863,\"keptAside\":\"" + *report.kept_aside +
                  "\",\"lowSpace\":true,\"problem\":\"damaged\",\"restoredFrom\":null}");
}

TEST_F(PageStorage, AMissingDatabaseComesBackFromTheNewestCopyThatReadsWhole) {
    write_database("[1]");
    ASSERT_TRUE(keep_page_storage_copy(paths_, "20260101-000000-001").ok());
    write_database("[1,2]");
    auto newest = keep_page_storage_copy(paths_, "20260101-000000-002");
    ASSERT_TRUE(newest.ok());
    fs::resize_file(*newest, 2048);  // the newest copy went bad on disk
    fs::remove(paths_.database);
    StorageReport report = prepare_page_storage(paths_, "20260102-000000-000", [](const std::string&) {
        return std::optional<uint64_t>(LOW_SPACE_BYTES);
    });
    EXPECT_EQ(report.problem, "missing");
    EXPECT_EQ(report.kept_aside, std::nullopt);
    EXPECT_EQ(report.restored_from, paths_.copies + "/page-storage-20260101-000000-001.sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(paths_.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM ItemTable", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "[1]");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(PageStorage, AFreshStartHasNothingToSay) {
    StorageReport report = prepare_page_storage(paths_, "20260103-000000-000", [](const std::string&) {
        return std::optional<uint64_t>(LOW_SPACE_BYTES);
    });
    EXPECT_EQ(storage_report_json(paths_, report),
              nlohmann::json({{"copies", paths_.copies}, {"freeBytes", LOW_SPACE_BYTES}, {"keptAside", nullptr}, {"lowSpace", false},
                              {"problem", nullptr}, {"restoredFrom", nullptr}}));
    EXPECT_FALSE(fs::exists(paths_.copies)) << "an empty store is not copied";
}

}  // namespace
}  // namespace corvanta
