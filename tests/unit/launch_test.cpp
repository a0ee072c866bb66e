/*
 * Tests how the engine is located, given its environment and launched, and how the engine thread
 * reports failures. Locating yields an EngineCommand of program, arguments, working directory and
 * whether to search PATH. It comes either from a packaged binary chosen among engine_candidates or
 * from a development workspace run through uv. spawn_engine runs that command with
 * engine_environment in a process group of its own, with null input and output appended to the log
 * under the data root. start_engine reports through EngineThreadIo callbacks, which
 * start_and_watch records; the TempDir fixture gives each test a fresh directory under /tmp and
 * removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/engine.hpp"
#include "test_support.hpp"
#include "engine/health.hpp"
#include "engine/launch.hpp"
#include "engine/start.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

using testing_support::fake_env;

class TempDir : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/corvanta-test-XXXXXX";
        // mkdtemp replaces the X's in the buffer in place and creates the directory with
        // owner-only permissions.
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the content under the temp directory, creating parent folders as needed. The
    // executable flag adds every owner permission bit, which is enough for the kernel to run a #!
    // script.
    fs::path write(const fs::path& relative, const std::string& content, bool executable = false) {
        fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        return path;
    }
};

TEST(DevSwitch, OnlyExactLowerCaseValuesChooseTheDevelopmentForm) {
    // Only exactly 1, true or yes turns development mode on. Other cases, surrounding spaces, 0,
    // on, the empty value and an unset variable all leave it off.
    for (std::string on : {"1", "true", "yes"}) EXPECT_TRUE(dev_engine_requested(fake_env({{"TRENQ_DEV_ENGINE", on}})));
    for (std::string off : {"TRUE", "Yes", " 1", "1 ", "0", "", "on"})
        EXPECT_FALSE(dev_engine_requested(fake_env({{"TRENQ_DEV_ENGINE", off}}))) << '"' << off << '"';
    EXPECT_FALSE(dev_engine_requested(fake_env({})));
}

TEST(Candidates, EnvironmentFirstThenTheResourceDirectory) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> resources;
        std::vector<std::string> expected;
    };
    // A set engine variable comes first and is used as given, even when relative or empty. A
    // resource directory then adds two packaged locations, the binary directly and inside its own
    // folder, without doubling a trailing slash. With neither source the list is empty.
    const std::vector<Case> cases = {
        {{{"TRENQ_ENGINE_BIN", "/opt/e"}}, "/r",
         {"/opt/e", "/r/engine-dist/trenq-engine", "/r/engine-dist/trenq-engine/trenq-engine"}},
        {{{"TRENQ_ENGINE_BIN", "bin/e"}}, std::nullopt, {"bin/e"}},
        {{{"TRENQ_ENGINE_BIN", ""}}, std::nullopt, {""}},
        {{}, "/r/", {"/r/engine-dist/trenq-engine", "/r/engine-dist/trenq-engine/trenq-engine"}},
        {{}, std::nullopt, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_candidates(fake_env(c.env), c.resources), c.expected);
}

TEST_F(TempDir, PackagedEngineIsTheFirstRegularFile) {
    const fs::path one_folder = write("res/engine-dist/trenq-engine/trenq-engine", "#!/bin/sh\n", true);
    fs::create_directories(dir / "a-directory");
    // Candidates are tried in order and the first regular file wins, so a directory, a missing
    // path and the engine folder itself are all skipped.
    auto command = locate_packaged_engine(
        {(dir / "a-directory").string(), (dir / "missing").string(), (dir / "res/engine-dist/trenq-engine").string(),
         one_folder.string()});
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->program, one_folder.string());
    EXPECT_TRUE(command->args.empty());
    // The working directory is the binary's own folder, and PATH is not searched because the
    // program is a full path.
    EXPECT_EQ(command->cwd, one_folder.parent_path().string());
    EXPECT_FALSE(command->search_path);
}

TEST_F(TempDir, ARelativeEngineIsRunByItsAbsolutePath) {
    write("engine/trenq-engine", "#!/bin/sh\n", true);
    const fs::path before = fs::current_path();
    // The working directory is changed so the relative candidate resolves, and it is restored
    // before any assertion can end the test.
    fs::current_path(dir);
    auto command = locate_packaged_engine({"engine/trenq-engine"});
    auto missing = locate_packaged_engine({"engine/absent"});
    fs::current_path(before);
    ASSERT_TRUE(command.ok()) << command.error();
    // Though given as relative, the program and its folder come back absolute against the working
    // directory at the time of the call.
    EXPECT_EQ(command->program, (dir / "engine/trenq-engine").string());
    EXPECT_EQ(command->cwd, (dir / "engine").string());
    EXPECT_EQ(missing.error(), "engine binary missing; tried [engine/absent]") << "shown as given";
}

TEST(PackagedEngine, MissingEngineNamesEveryCandidate) {
    // The error lists every candidate in order, inside brackets and joined by a comma and a space,
    // including an empty one. An empty list gives [], and a byte that is not valid UTF-8 shows as
    // U+FFFD.
    EXPECT_EQ(locate_packaged_engine({"", "/nope/a", "/nope/b"}).error(),
              "engine binary missing; tried [, /nope/a, /nope/b]");
    EXPECT_EQ(locate_packaged_engine({}).error(), "engine binary missing; tried []");
    EXPECT_EQ(locate_packaged_engine({"/nope/\xff"}).error(), "engine binary missing; tried [/nope/\xEF\xBF\xBD]");
}

TEST_F(TempDir, DevelopmentFormRunsThroughUv) {
    // Without pyproject.toml the directory is not taken for a workspace, and the error names the
    // path as given.
    EXPECT_EQ(locate_dev_engine(dir.string(), 4321).error(), "dev engine workspace not found: " + dir.string());

    write("pyproject.toml", "");
    // The path is passed with an extra ./ and a trailing slash. uv is looked up on PATH and runs
    // uvicorn on loopback at the given port with Python 3.12.
    auto uvicorn = locate_dev_engine((dir / "." / "").string(), 4321);
    ASSERT_TRUE(uvicorn.ok());
    EXPECT_EQ(uvicorn->program, "uv");
    EXPECT_TRUE(uvicorn->search_path);
    EXPECT_EQ(uvicorn->cwd, dir.string()) << "the workspace is canonicalised";
    EXPECT_EQ(uvicorn->args, (std::vector<std::string>{"--directory", dir.string(), "run", "--python", "3.12", "uvicorn",
                                                       "app.main:app", "--host", "127.0.0.1", "--port", "4321"}));

    // Once run_engine.py exists it takes precedence over uvicorn, and the port is no longer passed
    // as an argument.
    write("run_engine.py", "");
    auto script = locate_dev_engine(dir.string(), 4321);
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script->args, (std::vector<std::string>{"--directory", dir.string(), "run", "--python", "3.12", "python",
                                                      "run_engine.py"}));
}

// Builds a heap Engine with a fixed 43-symbol token, the given data root, the log path under it
// and port 4321.
std::unique_ptr<Engine> test_engine(const std::string& data_root) {
    auto engine = std::make_unique<Engine>();
    Engine& e = *engine;
    e.token = "T0kenT0kenT0kenT0kenT0kenT0kenT0kenT0kenT0k";
    e.data_root = data_root;
    e.log_path = engine_log_path(data_root);
    e.port = 4321;
    return engine;
}

TEST(EngineEnvironment, AddsTheSixVariablesReplacingInheritedOnes) {
    auto owned = test_engine("/data");
    Engine& engine = *owned;
    std::vector<std::string> base = {"PATH=/bin",       "TRENQ_PORT=1",     "TRENQ_BOOT_TOKEN=old", "TRENQ_PARENT_PID=2",
                                     "TRENQ_DATA_ROOT=x", "MPLCONFIGDIR=y", "PYTHONUTF8=0",         "HOME=/h"};
    std::vector<char*> environ_like;
    for (auto& entry : base) environ_like.push_back(entry.data());
    environ_like.push_back(nullptr);
    // Inherited copies of the six engine variables are dropped, and the other entries keep their
    // order. The engine's values follow in a fixed order: 777 as the parent pid, the matplotlib
    // cache under the data root, and UTF-8 mode forced on.
    EXPECT_EQ(engine_environment(engine, 777, environ_like.data()),
              (std::vector<std::string>{"PATH=/bin", "HOME=/h", "TRENQ_PORT=4321", "TRENQ_BOOT_TOKEN=" + engine.token,
                                        "TRENQ_PARENT_PID=777", "TRENQ_DATA_ROOT=/data",
                                        "MPLCONFIGDIR=/data/cache/matplotlib", "PYTHONUTF8=1"}));
}

// Where the engine inherits a proxy variable of either case, both no_proxy
// and NO_PROXY name this machine, each keeping what the user named in either,
// its own first: a program may read either case first (Python reads the lower
// one), and the engine's own requests to this machine never go through a proxy.
TEST(EngineEnvironment, BothNoProxyVariablesNameThisMachineAndEveryEntryOfTheUser) {
    auto owned = test_engine("/data");
    struct Case {
        std::vector<std::string> inherited;
        std::vector<std::string> proxy_entries;  // what the engine gets of the proxy variables
    };
    // The loopback entries added wherever a proxy is set: the IPv4 address, the host name, the
    // IPv6 address, the whole 127/8 range and the bracketed IPv6 form.
    const std::string loopback = "127.0.0.1,localhost,::1,127.0.0.0/8,[::1]";
    // An empty proxy value counts as unset, so no no_proxy is added, and nothing changes without a
    // proxy. An entry already listed, compared without case or surrounding spaces, is not added
    // again, so LOCALHOST covers localhost. Entries copied from the other case are trimmed, and an
    // empty no_proxy is filled with the loopback list. An existing variable stays in its place,
    // while a missing one is appended at the end.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"no_proxy=corp.example", "NO_PROXY=corp.example"}, {"no_proxy=corp.example", "NO_PROXY=corp.example"}},
        {{"http_proxy="}, {"http_proxy="}},
        {{"http_proxy=http://p:3128"}, {"http_proxy=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"https_proxy=http://p:3128"}, {"https_proxy=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"all_proxy=socks5://p:1080"}, {"all_proxy=socks5://p:1080", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"HTTP_PROXY=http://p:3128"}, {"HTTP_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"HTTPS_PROXY=http://p:3128"}, {"HTTPS_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"ALL_PROXY=socks5://p:1080"}, {"ALL_PROXY=socks5://p:1080", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128"},
         {"http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        // What the user named stays, in its place; only what is missing is added.
        {{"no_proxy=corp.example", "http_proxy=http://p:3128"},
         {"no_proxy=corp.example," + loopback, "http_proxy=http://p:3128", "NO_PROXY=corp.example," + loopback}},
        {{"https_proxy=http://p:3128", "no_proxy=LOCALHOST, corp.example,::1"},
         {"https_proxy=http://p:3128", "no_proxy=LOCALHOST, corp.example,::1,127.0.0.1,127.0.0.0/8,[::1]",
          "NO_PROXY=LOCALHOST,corp.example,::1,127.0.0.1,127.0.0.0/8,[::1]"}},
        {{"HTTP_PROXY=http://p:3128", "NO_PROXY=127.0.0.1,localhost,::1"},
         {"HTTP_PROXY=http://p:3128", "NO_PROXY=127.0.0.1,localhost,::1,127.0.0.0/8,[::1]",
          "no_proxy=127.0.0.1,localhost,::1,127.0.0.0/8,[::1]"}},
        {{"HTTP_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback},
         {"HTTP_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        {{"HTTP_PROXY=http://p:3128", "no_proxy=", "NO_PROXY="},
         {"HTTP_PROXY=http://p:3128", "no_proxy=" + loopback, "NO_PROXY=" + loopback}},
        // The proxy in one case, the user's exceptions in the other: each
        // no_proxy holds them, whichever a program reads first.
        {{"ALL_PROXY=http://proxy:3128", "no_proxy=corp.example"},
         {"ALL_PROXY=http://proxy:3128", "no_proxy=corp.example," + loopback, "NO_PROXY=corp.example," + loopback}},
        {{"no_proxy=example.org", "HTTPS_PROXY=http://proxy:3128"},
         {"no_proxy=example.org," + loopback, "HTTPS_PROXY=http://proxy:3128", "NO_PROXY=example.org," + loopback}},
        // Each keeps its own entries first, then those of the other case.
        {{"http_proxy=http://p:3128", "no_proxy=a.example,localhost", "NO_PROXY=b.example,A.EXAMPLE"},
         {"http_proxy=http://p:3128", "no_proxy=a.example,localhost,b.example,127.0.0.1,::1,127.0.0.0/8,[::1]",
          "NO_PROXY=b.example,A.EXAMPLE,localhost,127.0.0.1,::1,127.0.0.0/8,[::1]"}},
        // "*" alone already sends everything direct, and in either case it
        // does so for both.
        {{"http_proxy=http://p:3128", "no_proxy=*"}, {"http_proxy=http://p:3128", "no_proxy=*", "NO_PROXY=*"}},
        {{"HTTPS_PROXY=http://p:3128", "no_proxy=corp.example", "NO_PROXY=*"},
         {"HTTPS_PROXY=http://p:3128", "no_proxy=*", "NO_PROXY=*"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> base = {"PATH=/bin"};
        base.insert(base.end(), c.inherited.begin(), c.inherited.end());
        std::vector<char*> environ_like;
        for (auto& entry : base) environ_like.push_back(entry.data());
        environ_like.push_back(nullptr);
        std::vector<std::string> proxy_entries;
        // Only names ending in _proxy or _PROXY are kept, so the comparison covers the proxies and
        // both no_proxy forms in the order the environment lists them.
        for (const auto& entry : engine_environment(*owned, 777, environ_like.data()))
            if (entry.substr(0, entry.find('=')).ends_with("_proxy") || entry.substr(0, entry.find('=')).ends_with("_PROXY"))
                proxy_entries.push_back(entry);
        std::string named;
        for (const auto& entry : c.inherited) named += entry + " ";
        EXPECT_EQ(proxy_entries, c.proxy_entries) << named;
    }
}

// Runs the engine command to its end and returns its wait status.
int wait_for(pid_t pid) {
    int status = 0;
    // Blocks until that child ends; if waitpid fails, the status stays 0.
    waitpid(pid, &status, 0);
    return status;
}

using testing_support::read_file;

TEST_F(TempDir, SpawnedEngineGetsItsOwnGroupDirectoryNullInputAndTheLog) {
    // The script prints its group and pid, its working directory, what its standard input points
    // to and its open descriptors, then writes one line to stderr. That is five lines per launch,
    // all landing in the log.
    const fs::path engine_file = write("engine/run.sh",
                                       "#!/bin/sh\n"
                                       "echo \"pgid=$(ps -o pgid= $$ | tr -d ' ') pid=$$\"\n"
                                       "echo \"cwd=$(pwd)\"\n"
                                       "echo \"stdin=$(readlink /proc/self/fd/0)\"\n"
                                       "echo \"fds=$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\"\n"
                                       "echo to-stderr >&2\n",
                                       true);
    auto owned = test_engine((dir / "root").string());
    Engine& engine = *owned;
    auto command = locate_packaged_engine({engine_file.string()});
    ASSERT_TRUE(command.ok());
    // Two launches check that each one leads a group of its own, with the pgid equal to its pid,
    // and that the second appends to the log rather than truncating it.
    for (int launch = 0; launch < 2; ++launch) {
        auto pid = spawn_engine(*command, engine);
        ASSERT_TRUE(pid.ok()) << pid.error();
        EXPECT_EQ(describe_wait_status(wait_for(*pid)), "exit status: 0");
        const std::string log = read_file(engine.log_path);
        EXPECT_NE(log.find("pgid=" + std::to_string(*pid) + " pid=" + std::to_string(*pid)), std::string::npos) << log;
    }
    const std::string log = read_file(engine.log_path);
    EXPECT_NE(log.find("cwd=" + (dir / "engine").string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stdin=/dev/null\n"), std::string::npos) << log;
    // Descriptors 0-2 and the one `ls` opens for the directory listing; nothing of the shell's.
    EXPECT_NE(log.find("fds=0 1 2 3 \n"), std::string::npos) << log;
    // Five lines from each of two launches, the stderr line included, give ten newlines. So stderr
    // goes to the same log and nothing was truncated.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10) << "two launches appended to one log:\n" << log;
    // Launching creates the matplotlib cache folder under the data root that the environment
    // points to.
    EXPECT_TRUE(fs::is_directory(dir / "root/cache/matplotlib"));
}

TEST_F(TempDir, EngineStillStartsWhenTheLogCannotBeOpened) {
    const fs::path marker = dir / "ran";
    const fs::path engine_file = write("engine/run.sh",
                                       "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\necho \"$out\" > " + marker.string() + "\necho lost\n", true);
    // A plain file named logs blocks the log folder, and the script records where its standard
    // output points.
    write("root/logs", "a file where the log directory should be");
    auto owned = test_engine((dir / "root").string());
    Engine& engine = *owned;
    auto pid = spawn_engine(*locate_packaged_engine({engine_file.string()}), engine);
    ASSERT_TRUE(pid.ok()) << pid.error();
    wait_for(*pid);
    // With no log to open, output goes to /dev/null and the launch still succeeds.
    EXPECT_EQ(read_file(marker), "/dev/null\n");
}

TEST_F(TempDir, StartFailuresCarryTheSystemError) {
    const fs::path not_executable = write("engine/plain", "not a program");
    auto owned = test_engine((dir / "root").string());
    Engine& engine = *owned;
    // Errors carry the system's message with the errno in brackets. Here EACCES, 13, comes from a
    // file without execute permission, and ENOENT, 2, comes both from a launcher not found on PATH
    // and from a missing working directory.
    auto denied = spawn_engine(*locate_packaged_engine({not_executable.string()}), engine);
    EXPECT_EQ(denied.error(), "Permission denied (os error 13)");

    // EngineCommand fields in order: program, arguments, working directory, and whether to search
    // PATH.
    auto missing = spawn_engine(EngineCommand{"corvanta-no-such-launcher", {}, dir.string(), true}, engine);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    const fs::path ok = write("engine/ok.sh", "#!/bin/sh\n", true);
    auto no_cwd = spawn_engine(EngineCommand{ok.string(), {}, (dir / "gone").string(), false}, engine);
    EXPECT_EQ(no_cwd.error(), "No such file or directory (os error 2)");
}

// The engine's data root is made where missing and must take a file; the
// error names the folder. (Tests run as root, whom permissions do not stop:
// an unwritable folder is left to the process tests.)
TEST_F(TempDir, TheDataRootIsMadeAndMustTakeAFile) {
    write("file", "a file, not a folder");
    struct Case {
        std::string root;
        std::string error;  // empty: usable
    };
    // A missing root and any missing parents are created. A file in place of the root or of a
    // parent gives ENOTDIR, prefixed with the path. A usable root is left empty, so whatever is
    // written to test it is removed again.
    const std::vector<Case> cases = {
        {(dir / "root").string(), ""},
        {(dir / "new/deeper/root").string(), ""},
        {(dir / "file").string(), (dir / "file").string() + ": Not a directory (os error 20)"},
        {(dir / "file/root").string(), (dir / "file/root").string() + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        const Status checked = check_data_root(c.root);
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.root;
        if (checked.ok()) {
            EXPECT_TRUE(fs::is_directory(c.root)) << c.root;
            EXPECT_TRUE(fs::is_empty(c.root)) << c.root << ": nothing is left behind";
        }
    }
}

// What the engine thread shows when it starts the engine at `engine_file`:
// each error, with whether it points to the log, and "ready" once healthy.
struct Shown {
    std::string error;
    bool see_log;
};
// Starts the engine with TRENQ_ENGINE_BIN pointing at the given file and records each error with
// its see-log flag, plus a ready entry; status texts are dropped. The records are read as soon as
// start_engine returns, so the callbacks must have run by then.
std::vector<Shown> start_and_watch(Engine& engine, const fs::path& engine_file) {
    std::vector<Shown> shown;
    start_engine(engine,
                 EngineThreadIo{.show_status = [&](const std::string&) {},
                                .show_error = [&](const std::string& s, bool see_log) { shown.push_back({s, see_log}); },
                                .engine_ready = [&] { shown.push_back({"ready", false}); }},
                 fake_env({{"TRENQ_ENGINE_BIN", engine_file.string()}}));
    return shown;
}

// Where the engine could not write its data root, it is not started, and the
// error names the folder instead of the engine's log, which would be empty.
TEST_F(TempDir, NoEngineStartsWhereItsDataRootCannotBeMade) {
    const fs::path marker = dir / "started";
    // The engine script only creates a marker file, so the marker's absence proves it never
    // started.
    const fs::path engine_file = write("engine/run.sh", "#!/bin/sh\ntouch " + marker.string() + "\n", true);
    write("file", "a file, not a folder");
    auto owned = test_engine((dir / "file/root").string());
    const std::vector<Shown> shown = start_and_watch(*owned, engine_file);
    ASSERT_EQ(shown.size(), 1u);
    // The message must contain the root path and, as a second substring, the hint about ownership
    // and permissions.
    EXPECT_NE(shown[0].error.find("无法写入本机引擎的数据文件夹:" + (dir / "file/root").string()), std::string::npos)
        << shown[0].error;
    EXPECT_NE(shown[0].error.find("所有者和权限"), std::string::npos) << shown[0].error;
    EXPECT_FALSE(shown[0].see_log);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(owned->child.has_value());
}

// A failure points to the engine's log only where there is one to read: an
// engine that is not installed, or whose log could not be made, never wrote one.
TEST_F(TempDir, AFailurePointsToTheLogOnlyWhereItExists) {
    struct Case {
        std::string name;
        std::string engine;  // the engine's script, or empty for none installed
        bool log_folder_blocked;
        std::string error;
        bool see_log;
    };
    // A missing binary fails before any log exists. An engine exiting with 3 points to the log
    // only when the log folder could be made. Only the start of each message is compared.
    const std::vector<Case> cases = {
        {"not installed", "", false, "无法启动本机引擎:engine binary missing", false},
        {"exits at once", "#!/bin/sh\nexit 3\n", false, "本机引擎进程提前退出(exit status: 3)。", true},
        {"exits at once, no log", "#!/bin/sh\nexit 3\n", true, "本机引擎进程提前退出(exit status: 3)。", false},
    };
    for (const auto& c : cases) {
        const fs::path root = dir / c.name / "root";
        fs::create_directories(root);
        // A file named logs where the log folder belongs stops the log from being made while the
        // root itself stays writable.
        if (c.log_folder_blocked) write(c.name + "/root/logs", "a file where the log folder should be");
        const fs::path engine_file =
            c.engine.empty() ? dir / c.name / "not-installed" : write(c.name + "/engine/run.sh", c.engine, true);
        auto owned = test_engine(root.string());
        const std::vector<Shown> shown = start_and_watch(*owned, engine_file);
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].error.substr(0, c.error.size()), c.error) << c.name;
        EXPECT_EQ(shown[0].see_log, c.see_log) << c.name;
    }
}

TEST_F(TempDir, NoEngineStartsOnceTheApplicationIsEnding) {
    const fs::path marker = dir / "started";
    const fs::path engine_file = write("engine/run.sh", "#!/bin/sh\ntouch " + marker.string() + "\n", true);
    auto owned = test_engine((dir / "root").string());
    // With shutdown called before start_engine, no engine may start, no group is stored and no
    // callback is called.
    owned->shutdown();
    std::vector<std::string> shown;
    start_engine(*owned,
                 EngineThreadIo{.show_status = [&](const std::string& s) { shown.push_back(s); },
                                .show_error = [&](const std::string& s, bool) { shown.push_back(s); },
                                .engine_ready = [&] { shown.push_back("ready"); }},
                 fake_env({{"TRENQ_ENGINE_BIN", engine_file.string()}}));
    // The pause gives any launch that started anyway time to create its marker before the marker's
    // absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(owned->child.has_value());
    EXPECT_EQ(ENGINE_PGID.load(), 0);
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace corvanta
