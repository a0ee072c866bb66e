// The package commands as the main window's page calls them through the
// bridge, against a local platform and a fake engine: the package lands in
// its authoritative directory with the descriptor's digest, progress reaches
// the page, the import reaches the engine whole, and copies go where the user
// chooses. Other windows are refused.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "../support/http_test_server.hpp"
#include "dialog_hand.hpp"
#include "engine/engine.hpp"
#include "gui_support.hpp"

namespace corvanta::gui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;
// The three bridge commands that the ACL test expects to be refused to the splash window.
const std::vector<std::string> COMMANDS = {"package_download", "package_copy", "package_import"};

// Fixture serving one generated package of 12 MiB plus 3 bytes from a local platform on
// platform_port(); members are built in the order they are declared, so bytes_ and sha_ exist
// before platform_ can answer.
class Packages : public WindowsTest {
protected:
    // Upper case, as a descriptor may give it: the shell compares lower-cased.
    json ref(const std::string& project) const {
        // Upper-cases the lower-case hex digest, for example "ab12" becomes "AB12"; the answers
        // checked below still report sha_ in lower case.
        std::string upper = sha_;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return {{"projectId", project}, {"datasetId", "ds_gui"}, {"packageId", "pkg_gui"},
                {"sha256", upper},      {"size", bytes_.size()}, {"token", "tok-gui"}};
    }

    // Turns a failed evaluation into an expectation failure and a null json instead of a parse
    // error.
    json page_value(const desktop::Window& window, const std::string& script) {
        auto value = evaluate(window, script);
        EXPECT_TRUE(value.ok()) << script;
        return value.ok() ? json::parse(*value) : json();
    }

    const PackageBytes bytes_{12 * MiB + 3};
    const std::string sha_ = bytes_.sha256();
    // When set, the next answer ends after 3 MiB of its body.
    std::atomic<bool> next_answer_short_ = false;
    // Every answer names the same attachment file; a cut answer closes the connection after 3 MiB,
    // so the client has to fetch the rest again.
    TestServer platform_{[this](const Request& request, Reply& reply) {
                             ContentPlan plan{.disposition = "attachment; filename=\"survey_extract.zip\""};
                             if (next_answer_short_.exchange(false)) {
                                 plan.cut_after = 3 * MiB;
                                 plan.then = ContentPlan::Then::Close;
                             }
                             serve_package(request, reply, bytes_, plan);
                         },
                         platform_port()};
};

TEST_F(Packages, TheMainWindowDownloadsThePackageAndHearsItsProgress) {
    desktop::Window main = main_window();
    page_value(main, "window.__progress = []; window.addEventListener('corvanta:package-progress', "
                     "e => window.__progress.push(e.detail)); 0");
    // The single cut is why the answer is expected to report resumed as 1.
    next_answer_short_ = true;  // the first range ends early once, and is resumed
    const CommandOutcome outcome = call_command(main, "package_download", ref("prj_gui_download"));
    ASSERT_TRUE(outcome.resolved) << outcome.value;
    const json& answer = outcome.value;
    ASSERT_EQ(answer["ok"], true) << answer;
    const std::string path = answer["path"];
    EXPECT_EQ(answer["name"], "survey_extract.zip");
    EXPECT_EQ(answer["relativeDir"], "projects/prj_gui_download/datasets/pkg_gui/");
    // The relative directory joined under the engine's data_root:
    // projects/<project>/datasets/<package>/<name>.
    EXPECT_EQ(path, app().state<Engine>()->data_root + "/projects/prj_gui_download/datasets/pkg_gui/survey_extract.zip");
    EXPECT_EQ(answer["dir"], fs::path(path).parent_path().string());
    EXPECT_EQ(answer["sha256"], sha_);
    EXPECT_EQ(answer["size"], bytes_.size());
    EXPECT_EQ(answer["verified"], true);
    EXPECT_EQ(answer["reused"], false);
    EXPECT_EQ(answer["resumed"], 1);
    EXPECT_EQ(testing_support::sha256_hex(read_file(path)), sha_);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The stored package must be read-only for everyone: mode 0444.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    // Every request, the resumed one included, goes to the dataset's content endpoint with the
    // descriptor's token.
    for (const auto& request : platform_.requests()) {
        EXPECT_EQ(request.target, "/api/research/datasets/ds_gui/download/content");
        EXPECT_EQ(request.header("authorization"), "Bearer tok-gui");
    }

    // The last event, at the end, says the whole package is in.
    ASSERT_TRUE(pump_until([&] { return page_value(main, "window.__progress.length").get<int>() > 0; }));
    ASSERT_TRUE(pump_until([&] {
        return page_value(main, "window.__progress.at(-1).received").get<uint64_t>() == bytes_.size();
    }));
    const json last = page_value(main, "window.__progress.at(-1)");
    EXPECT_EQ(last, (json{{"datasetId", "ds_gui"}, {"packageId", "pkg_gui"}, {"received", bytes_.size()},
                          {"total", bytes_.size()}, {"resumed", 1}, {"phase", "download"}, {"retryAt", nullptr}}));
    // Every event before it tells the whole size while less is in, and counts the resume.
    const json events = page_value(main, "window.__progress");
    // At least one partial event and the final one.
    ASSERT_GE(events.size(), 2u);
    EXPECT_LT(events.front()["received"].get<uint64_t>(), bytes_.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["total"], bytes_.size()) << events[i];
        if (i > 0) {
            EXPECT_GE(events[i]["received"], events[i - 1]["received"]) << events;
            EXPECT_GE(events[i]["resumed"], events[i - 1]["resumed"]) << events;
        }
    }

    // Asked again: the stored package, checked, without a request; the page hears the check.
    platform_.clear_requests();
    page_value(main, "window.__progress = []; 0");
    const CommandOutcome again = call_command(main, "package_download", ref("prj_gui_download"));
    EXPECT_EQ(again.value["reused"], true) << again.value;
    EXPECT_EQ(again.value["path"], path);
    EXPECT_TRUE(platform_.requests().empty());
    ASSERT_TRUE(pump_until([&] {
        return page_value(main, "window.__progress.at(-1)?.received ?? 0").get<uint64_t>() == bytes_.size();
    }));
    const json checks = page_value(main, "window.__progress.map(e => [e.phase, e.total])");
    // A reused package produces only "check" events, each giving the full size as total.
    for (const json& check : checks) EXPECT_EQ(check, (json{"check", bytes_.size()})) << checks;
}

TEST_F(Packages, ProgressNamesThePackageAsThePageDidWhateverItsIds) {
    desktop::Window main = main_window();
    page_value(main, "window.__progress = []; window.addEventListener('corvanta:package-progress', "
                     "e => window.__progress.push(e.detail)); 0");
    // Ids with traversal, non-ASCII and control characters: the stored directory must stay under
    // projects/ without "/../", while the progress events repeat the ids unchanged.
    json args = ref("prj/../hostile");
    args["datasetId"] = "ds/../数据 \u0001";
    args["packageId"] = "../pkg\u0007";
    const CommandOutcome outcome = call_command(main, "package_download", args);
    ASSERT_TRUE(outcome.resolved) << outcome.value;
    ASSERT_EQ(outcome.value["ok"], true) << outcome.value;
    // Kept under path-safe names...
    const std::string dir = outcome.value["relativeDir"];
    EXPECT_TRUE(dir.starts_with("projects/") && dir.find("/../") == std::string::npos) << dir;
    // ...while the page hears of its package by the ids it gave.
    ASSERT_TRUE(pump_until([&] { return page_value(main, "window.__progress.length").get<int>() > 0; }));
    const json last = page_value(main, "window.__progress.at(-1)");
    EXPECT_EQ(last["datasetId"], args["datasetId"]);
    EXPECT_EQ(last["packageId"], args["packageId"]);
}

// The splash is refused by the ACL with the same text for every command; the main window is
// refused for a missing projectId and for a negative size; no case reaches the platform.
TEST_F(Packages, OnlyTheMainWindowMayCallThem) {
    desktop::Window splash = splash_window();
    for (const auto& command : COMMANDS) {
        const CommandOutcome outcome = call_command(splash, command, ref("prj_gui_splash"));
        EXPECT_FALSE(outcome.resolved) << command;
        EXPECT_EQ(outcome.value, "Command " + command + " not allowed by ACL");
    }
    desktop::Window main = main_window();
    for (const auto& command : COMMANDS) {
        json args = ref("prj_gui_args");
        args.erase("projectId");
        const CommandOutcome outcome = call_command(main, command, args);
        EXPECT_FALSE(outcome.resolved) << command;
        EXPECT_EQ(outcome.value, "invalid args `projectId` for command `" + command + "`: missing field `projectId`");
        args = ref("prj_gui_args");
        args["size"] = -1;
        // Only the outcome is checked for the negative size, not its text.
        EXPECT_FALSE(call_command(main, command, args).resolved) << command;
    }
    EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Packages, ImportDownloadsThenStreamsThePackageToTheEngineWhole) {
    auto engine = app().state<Engine>();
    // The fake engine listens on the engine's port for this test and takes every request with a
    // queued job.
    TestServer fake_engine(
        [](const Request&, Reply& reply) {
            reply.send_answer(200, R"({"job_id":"job_gui_import","status":"queued"})",
                              {{"Content-Type", "application/json"}});
        },
        engine->port);
    desktop::Window main = main_window();
    const CommandOutcome outcome = call_command(main, "package_import", ref("prj_gui_import"));
    ASSERT_TRUE(outcome.resolved) << outcome.value;
    ASSERT_EQ(outcome.value["ok"], true) << outcome.value;
    EXPECT_EQ(outcome.value["answer"]["job_id"], "job_gui_import");
    EXPECT_EQ(outcome.value["download"]["sha256"], sha_);
    EXPECT_EQ(outcome.value["download"]["reused"], false);

    const auto received = fake_engine.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    // The project id goes into the path, and the boot token goes into a header.
    EXPECT_EQ(received[0].target, "/local/projects/prj_gui_import/package");
    EXPECT_EQ(received[0].header("x-boot-token"), engine->token);
    // The body must be a form with a single part, named file, that carries the stored file name
    // and every byte of the package.
    const auto part = testing_support::only_form_part(received[0]);
    ASSERT_TRUE(part.has_value());
    EXPECT_NE(part->head.find("name=\"file\"; filename=\"survey_extract.zip\""), std::string::npos) << part->head;
    EXPECT_EQ(part->content.size(), bytes_.size());
    EXPECT_EQ(testing_support::sha256_hex(part->content), sha_);
}

// While the refusing server exists, the engine's 409 detail comes back with its status; once it
// has gone out of scope nothing listens on the port, which gives status 0 and engine_unreachable.
// In both cases the command resolves with ok false.
TEST_F(Packages, AnImportTheEngineRefusesOrCannotTakeResolvesWithItsError) {
    desktop::Window main = main_window();
    const uint16_t port = app().state<Engine>()->port;
    {
        TestServer refusing(
            [](const Request&, Reply& reply) {
                reply.send_answer(409, R"({"detail":{"code":"import_running","message":"已有导入在进行"}})");
            },
            port);
        const json answer = call_command(main, "package_import", ref("prj_gui_refused")).value;
        EXPECT_EQ(answer, (json{{"ok", false},
                                {"error", {{"status", 409}, {"code", "import_running"}, {"message", "已有导入在进行"}}}}));
    }
    const json answer = call_command(main, "package_import", ref("prj_gui_refused")).value;
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["status"], 0);
    EXPECT_EQ(answer["error"]["code"], "engine_unreachable");
}

TEST_F(Packages, ACopyGoesToTheChosenFolderUnderAFreeName) {
    desktop::Window main = main_window();
    {
        // The Hand cancels any file chooser; with no package downloaded yet, the copy fails with
        // no_package before any chooser appears.
        Hand hand(cancel);
        const json answer = call_command(main, "package_copy", ref("prj_gui_copy")).value;
        EXPECT_EQ(answer["ok"], false) << answer;
        EXPECT_EQ(answer["error"]["code"], "no_package");
        EXPECT_FALSE(hand.seen().found) << "no folder is asked for without a package";
    }
    ASSERT_EQ(call_command(main, "package_download", ref("prj_gui_copy")).value["ok"], true);
    // HOME is the temporary per-run directory that the test program set.
    const std::string folder = std::string(std::getenv("HOME")) + "/copies";
    fs::create_directories(folder);
    std::vector<std::string> written;
    // Two copies to the same folder: the second is given a free name with " (1)", and both must
    // match the package digest.
    for (int copy = 0; copy < 2; ++copy) {
        Hand hand(choose(folder));
        const json answer = call_command(main, "package_copy", ref("prj_gui_copy")).value;
        ASSERT_EQ(answer["ok"], true) << answer;
        written.push_back(answer["path"]);
        // The chooser must be a modal folder picker over the main window, with this title.
        EXPECT_EQ(hand.seen().action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_EQ(hand.seen().parent, static_cast<GtkWindow*>(app().native_window("main")));
        EXPECT_TRUE(hand.seen().modal);
        EXPECT_EQ(hand.seen().title, "另选副本目录");
    }
    EXPECT_EQ(written, (std::vector<std::string>{folder + "/survey_extract.zip", folder + "/survey_extract (1).zip"}));
    for (const auto& path : written) EXPECT_EQ(testing_support::sha256_hex(read_file(path)), sha_);

    // A cancelled chooser still resolves, with ok true and a null path, and writes nothing, so the
    // folder keeps exactly two files.
    Hand hand(cancel);
    const json cancelled = call_command(main, "package_copy", ref("prj_gui_copy")).value;
    EXPECT_EQ(cancelled, (json{{"ok", true}, {"path", nullptr}}));
    EXPECT_TRUE(hand.seen().found);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Each case spoils the stored package, and package_copy must refuse it before asking for a folder:
// one flipped byte with the size unchanged, and a symlink to the correct bytes kept elsewhere.
TEST_F(Packages, NoCopyIsMadeOfAStoredFileThatIsNotThePackage) {
    desktop::Window main = main_window();
    const json stored = call_command(main, "package_download", ref("prj_gui_not_package")).value;
    ASSERT_EQ(stored["ok"], true) << stored;
    const std::string path = stored["path"];
    const std::string outside = std::string(std::getenv("HOME")) + "/outside-package.zip";
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"one byte changed, the size unchanged",
         [&] {
             // The package is stored read-only, so write permission is added first.
             fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(5 * MiB);
             // Flips every bit of the byte at 5 MiB, so the size stays the same and only the
             // digest differs.
             file.put(static_cast<char>(~bytes_.slice(5 * MiB, 1)[0]));
         }},
        {"a link to the package's bytes outside",
         [&] {
             // The outside file holds exactly the package's bytes, so the link itself has to be
             // the reason for the refusal.
             std::ofstream(outside, std::ios::binary) << bytes_.slice(0, bytes_.size());
             fs::remove(path);
             fs::create_symlink(outside, path);
         }},
    };
    // The cases run in order: the second one replaces the file that the first one spoiled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        Hand hand(cancel);
        const json answer = call_command(main, "package_copy", ref("prj_gui_not_package")).value;
        EXPECT_EQ(answer, (json{{"ok", false},
                                {"error",
                                 {{"status", 0},
                                  {"code", "no_package"},
                                  {"message", "本机没有与交付描述一致的数据包，请重新下载"}}}}));
        EXPECT_FALSE(hand.seen().found) << "no folder is asked for";
    }
    fs::remove(outside);
}

}  // namespace
}  // namespace corvanta::gui
