#include <gtest/gtest.h>

#include <map>

#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"

namespace desktop::paths {
namespace {

// The expected text, or the expected error text.
struct Outcome {
    std::string text;
    bool error = false;
};
Outcome value(std::string text) { return {std::move(text), false}; }
Outcome failure(std::string text) { return {std::move(text), true}; }

void expect_outcome(const Result<std::string>& got, const Outcome& want, const std::string& what) {
    if (want.error) {
        ASSERT_FALSE(got.ok()) << what << " gave " << *got;
        EXPECT_EQ(got.error(), want.text) << what;
    } else {
        ASSERT_TRUE(got.ok()) << what << ": " << got.error();
        EXPECT_EQ(*got, want.text) << what;
    }
}

TEST(PathText, Basename) {
    struct Case {
        std::string path, ext;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {"/home/u/notes.txt", "", value("notes.txt")},
        {"/home/u/notes.txt", "txt", value("notes")},
        {"/home/u/notes.txt", ".txt", value("notes")},
        {"notes.txt", "md", value("notes.txt")},
        {"archive.txt.txt", "txt", value("archive.txt")},
        {"notestxt", "txt", value("notestxt")},
        {".txt", "txt", value(".txt")},
        {"a//b//", "", value("b")},
        {"a/..", "", value("..")},
        {"/", "", failure("path `/` has no file name")},
        {"///", "txt", failure("path `///` has no file name")},
        {"", "", failure("path is empty")},
    };
    for (const auto& c : cases) expect_outcome(basename(c.path, c.ext), c.want, c.path + " ext " + c.ext);
}

TEST(PathText, Dirname) {
    struct Case {
        std::string path;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {"/a/b/c", value("/a/b")},  {"/a", value("/")},      {"//a", value("/")},
        {"a", value(".")},          {"a/b/", value("a")},    {"a/b//c//", value("a/b")},
        {"../a", value("..")},      {"/", failure("path `/` has no parent")},
        {"", failure("path is empty")},
    };
    for (const auto& c : cases) expect_outcome(dirname(c.path), c.want, c.path);
}

TEST(PathText, Extname) {
    struct Case {
        std::string path;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {"report.tar.gz", value("gz")},
        {"/x/y.TXT", value("TXT")},
        {"dir/file.md/", value("md")},
        {"..a", value("a")},
        {"/x.d/readme", failure("path `/x.d/readme` has no extension")},
        {".profile", failure("path `.profile` has no extension")},
        {"name.", failure("path `name.` has no extension")},
        {"..", failure("path `..` has no extension")},
        {"/", failure("path `/` has no file name")},
    };
    for (const auto& c : cases) expect_outcome(extname(c.path), c.want, c.path);
}

TEST(PathText, IsAbsolute) {
    for (std::string path : {"/", "/a", "//a"}) EXPECT_TRUE(is_absolute(path)) << path;
    for (std::string path : {"", "a/b", "./a", "~/a", " /a"}) EXPECT_FALSE(is_absolute(path)) << path;
}

TEST(PathText, Normalize) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c", "/a/c"},   {"a//b///c", "a/b/c"},   {"/a/b/", "/a/b"},  {"//", "/"},
        {"/../a", "/a"},           {"/a/../../..", "/"},    {"../../a", "../../a"},
        {"a/../../b", "../b"},     {"a/b/../../..", ".."},  {"a/..", "."},      {"./", "."},
        {"", "."},                 {"a/.b/..c", "a/.b/..c"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(normalize(path), want) << path;
}

TEST(PathText, JoinAndResolve) {
    struct Case {
        std::vector<std::string> segments;
        std::string joined;
        std::string resolved;  // against /work/dir
    };
    const std::vector<Case> cases = {
        {{}, ".", "/work/dir"},
        {{"", "."}, ".", "/work/dir"},
        {{"a", "b", "c"}, "a/b/c", "/work/dir/a/b/c"},
        {{"a", "", "b/"}, "a/b", "/work/dir/a/b"},
        {{"a", "../b"}, "b", "/work/dir/b"},
        {{"..", "x"}, "../x", "/work/x"},
        {{"../../../.."}, "../../../..", "/"},
        {{"/a", "b/", "/c"}, "/a/b/c", "/c"},
        {{"a", "/etc", "b"}, "a/etc/b", "/etc/b"},
        {{"/", ".."}, "/", "/"},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.segments);
        EXPECT_EQ(join(c.segments), c.joined) << what;
        EXPECT_EQ(resolve(c.segments, "/work/dir"), c.resolved) << what;
    }
}

DirectorySources sources_with(std::map<std::string, std::string> env, std::map<std::string, std::string> files,
                              std::optional<std::string> resource = "/opt/corvanta/share/corvanta") {
    return {
        .env = [env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        },
        .resource_dir = std::move(resource),
        .read = [files](const std::string& file) -> std::optional<std::string> {
            auto it = files.find(file);
            return it == files.end() ? std::nullopt : std::optional(it->second);
        },
    };
}

const std::string USER_DIRS =
    "# written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"relative/desk\"\n"
    "XDG_DESKTOP_DIR=\"/unclosed\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
    "  XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"\"\n"
    "XDG_DOWNLOAD_DIR_OLD=\"/nowhere\"\n";

TEST(Directories, EachNameFromHomeTmpdirUserDirsAndResources) {
    const auto sources = sources_with({{"HOME", "/home/ana/"}, {"TMPDIR", "/var/tmp/"}},
                                      {{"/home/ana/.config/user-dirs.dirs", USER_DIRS}});
    const std::string id = "top.quillmoor.deskora";
    const std::map<std::string, std::string> want = {
        {"home", "/home/ana"},
        {"temp", "/var/tmp"},
        {"data", "/home/ana/.local/share"},
        {"config", "/home/ana/.config"},
        {"cache", "/home/ana/.cache"},
        {"appData", "/home/ana/.local/share/" + id},
        {"appConfig", "/home/ana/.config/" + id},
        {"appCache", "/home/ana/.cache/" + id},
        {"appLog", "/home/ana/.local/share/" + id + "/logs"},
        {"download", "/home/ana/Téléchargements"},
        {"document", "/data/My \"Docs\""},
        {"desktop", "/home/ana/Desktop"},  // neither a relative nor an unclosed entry is a place
        {"resource", "/opt/corvanta/share/corvanta"},
    };
    ASSERT_EQ(directory_names().size(), want.size());
    for (auto name : directory_names()) {
        auto got = directory(name, sources);
        ASSERT_TRUE(got.ok()) << name << ": " << got.error();
        EXPECT_EQ(*got, want.at(std::string(name))) << name;
    }
}

TEST(Directories, FallbacksAndFailures) {
    const auto bare = sources_with({{"HOME", "/home/bo"}}, {}, std::nullopt);
    const auto homeless = sources_with({}, {});
    struct Case {
        std::string name;
        const DirectorySources& sources;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {"document", bare, value("/home/bo/Documents")},
        {"download", bare, value("/home/bo/Downloads")},
        {"desktop", bare, value("/home/bo/Desktop")},
        {"temp", bare, value("/tmp")},
        {"resource", bare, failure("cannot find the application's resource directory")},
        {"appData", homeless, failure("cannot find the home directory: HOME is not set")},
        {"home", homeless, failure("cannot find the home directory: HOME is not set")},
        {"temp", homeless, value("/tmp")},
        {"resource", homeless, value("/opt/corvanta/share/corvanta")},
        {"AppData", bare, failure("unknown directory `AppData`")},
        {"", bare, failure("unknown directory ``")},
    };
    for (const auto& c : cases) expect_outcome(directory(c.name, c.sources), c.want, c.name);
}

// Page storage lives under the application's data directory: the two must agree.
TEST(Directories, AppDataHoldsThePageStorage) {
    auto app_data = directory("appData", {.env = corvanta::process_env, .resource_dir = {}, .read = {}});
    ASSERT_TRUE(app_data.ok()) << app_data.error();
    EXPECT_EQ(*app_data, normalize(desktop::web_data_dir()));
}

}  // namespace
}  // namespace desktop::paths
