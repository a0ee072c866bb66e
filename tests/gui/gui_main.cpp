#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>

#include "engine/engine.hpp"
#include "../support/http_test_server.hpp"
#include "gui_support.hpp"
#include "lib/commands.hpp"
#include "lib/main_window.hpp"
#include "splash/open_splash.hpp"
#include "lib/run.hpp"
#include "package/service.hpp"
#include "splash/splash.hpp"

namespace corvanta::gui {

namespace {
std::optional<desktop::App> the_app;
uint16_t the_platform_port = 0;
}  // namespace

desktop::App& app() { return *the_app; }

uint16_t platform_port() { return the_platform_port; }

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

corvanta::Result<std::string> evaluate(const desktop::Window& window, const std::string& script) {
    // Shared with the answer, which may still come after this has given up
    // (a script held until a page loaded again).
    auto result = std::make_shared<std::optional<corvanta::Result<std::string>>>();
    window.evaluate(script, [result](corvanta::Result<std::string> value) { result->emplace(std::move(value)); });
    if (!pump_until([&] { return result->has_value(); })) return corvanta::Error{"timed out"};
    return std::move(**result);
}

bool wait_closed(std::string_view label) {
    return pump_until([&] { return !app().find_window(label).has_value(); });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string opener_log() { return read_file(std::getenv("CORVANTA_OPENER_LOG")); }

void clear_opener_log() { std::ofstream(std::getenv("CORVANTA_OPENER_LOG"), std::ios::trunc); }

CommandOutcome call_command(const desktop::Window& window, const std::string& command, const nlohmann::json& args) {
    using nlohmann::json;
    static int calls = 0;
    const std::string key = "__outcome" + std::to_string(++calls);
    const std::string script = "window.__CORVANTA_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() +
                               ").then(v => { window." + key + " = {resolved: true, value: v}; }, e => { window." +
                               key + " = {resolved: false, value: e}; }); 0";
    EXPECT_TRUE(evaluate(window, script).ok()) << command;
    json outcome;
    pump_until([&] {
        auto read = evaluate(window, "window." + key + " || null");
        if (read.ok()) outcome = json::parse(*read);
        return !outcome.is_null();
    });
    EXPECT_FALSE(outcome.is_null()) << command << " never answered";
    return {outcome.value("resolved", false), outcome.value("value", json())};
}

namespace {

// Every process's parent and name, from /proc.
std::map<pid_t, std::pair<pid_t, std::string>> all_processes() {
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid: parent, name
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        pid_t parent = 0;
        char state = 0;
        std::istringstream(line.substr(close + 2)) >> state >> parent;
        processes[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    return processes;
}

// The processes this program started whose name begins with `prefix`.
std::vector<pid_t> descendants_named(std::string_view prefix) {
    auto processes = all_processes();
    auto descends = [&](pid_t pid) {
        for (int hops = 0; pid > 1 && hops < 8; ++hops) {
            pid = processes.count(pid) ? processes[pid].first : 0;
            if (pid == getpid()) return true;
        }
        return false;
    };
    std::vector<pid_t> found;
    for (const auto& [pid, process] : processes)
        if (process.second.starts_with(prefix) && descends(pid)) found.push_back(pid);
    return found;
}

}  // namespace

std::vector<pid_t> web_processes() { return descendants_named("WebKitWebProces"); }

size_t memory_in_use() {
    std::vector<pid_t> pids = descendants_named("");
    pids.push_back(getpid());
    size_t total = 0;
    for (pid_t pid : pids) {
        // Proportional: the pages that processes share (libraries, WebKit's
        // own) count once in all, not once in each.
        std::ifstream status("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Pss:")) total += std::stoul(line.substr(4)) * 1024;  // given in kB
    }
    return total;
}

desktop::Window WindowsTest::main_window() {
    if (!app().find_window(MAIN_LABEL)) open_main_window(app());
    return *app().find_window(MAIN_LABEL);
}

desktop::Window WindowsTest::splash_window() {
    if (!app().find_window(SPLASH_LABEL)) {
        auto made = app().create_window(splash_window_spec());
        EXPECT_TRUE(made.ok()) << made.error();
    }
    return *app().find_window(SPLASH_LABEL);
}

void WindowsTest::TearDown() {
    for (auto label : {MAIN_LABEL, SPLASH_LABEL}) {
        if (auto window = app().find_window(label)) {
            window->close();
            wait_closed(label);
        }
    }
}

}  // namespace corvanta::gui

int main(int argc, char** argv) {
    using namespace corvanta;
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the tests at build time, where there is no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Page storage of the test run stays in a directory of its own.
    char home[] = "/tmp/corvanta-gui-XXXXXX";
    setenv("HOME", mkdtemp(home), 1);
    // File choosers save their settings; with no session bus keep them in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Nor any session bus at all. Where dbus-x11 is installed, the first test
    // program on the display starts one (its autolaunch) that outlives it and
    // hands the next programs an accessibility bus in that first program's
    // removed home; their web processes then warn on standard error, which
    // the tests read.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("CORVANTA_OPENER_LOG", (std::string(home) + "/opened.txt").c_str(), 1);

    auto engine = std::make_shared<Engine>();
    engine->token = *make_boot_token();
    engine->data_root = std::string(home) + "/data";
    engine->log_path = engine_log_path(engine->data_root);
    // No engine runs; tests that need one answer on this port themselves.
    engine->port = *pick_free_port();

    desktop::AppBuilder builder;
    register_plugins(builder);
    choose_web_proxy(builder);
    builder.manage(engine);
    // Packages come from a platform that tests answer on this port themselves;
    // it is held from now on, as parallel test programs take ports meanwhile.
    gui::the_platform_port = testing_support::reserve_loopback_port();
    builder.manage(std::make_shared<package::PackageService>(package::ServiceSettings{
        .data_root = engine->data_root,
        .platform_base = "http://127.0.0.1:" + std::to_string(gui::the_platform_port) + "/api",
        .engine = {.port = engine->port, .boot_token = engine->token},
    }));
    builder.commands(dispatch_command);
    builder.setup(ask_proxy_logins_in_windows);
    register_splash_scheme(builder);
    auto context = generated_context(embedded_assets());
    auto app = builder.build(std::move(*context));
    if (!app) {
        fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
        return 1;
    }
    gui::the_app = *app;
    app->run([home = std::string(home)](desktop::App, desktop::RunEvent event) {
        if (event != desktop::RunEvent::Ready) return;
        int failed = RUN_ALL_TESTS();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        fflush(stdout);
        _exit(failed);
    });
}
