#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "engine/engine.hpp"
#include "identity.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/plugins/plugins.hpp"
#include "desktop/single_instance.hpp"
#include "engine/stop.hpp"
#include "lib/commands.hpp"
#include "lib/main_window.hpp"
#include "package/service.hpp"
#include "splash/open_splash.hpp"
#include "splash/splash.hpp"
#include "storage/page_storage.hpp"
#include "util/env.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"
#include "util/thread.hpp"

namespace corvanta {

namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Start-up ends here: `line` on standard error and, where a display can be
// opened (started from the menu, nobody reads standard error), a message
// window, `heading` over `reason`; the process ends with `status` once the
// user has closed it.
[[noreturn]] void end_startup(const std::string& line, const std::string& heading, const std::string& reason,
                              int status) {
    std::fprintf(stderr, "%s\n", line.c_str());
    desktop::show_startup_failure_dialog(heading, reason);
    std::exit(status);
}

[[noreturn]] void fail_startup(const std::string& message) { corvanta::fail_startup(message, message); }

// Builds the context on a thread of its own and waits for it.
AppContext build_context_on_thread(const StartupSteps& steps, EmbeddedAssets assets) {
    std::optional<Result<AppContext>> built;
    auto joined = run_on_thread_and_join(
        CONTEXT_THREAD_STACK,
        [&] {
            built.emplace(steps.build_context(std::move(assets)));
            if (!built->ok()) std::fprintf(stderr, "context thread: %s\n", built->error().c_str());
        },
        "unable to create thread with 8MiB stack: ", "failed to join thread: ");
    if (!joined) fail_startup(joined.error());
    if (!built || !built->ok()) {
        const std::string failed = "generated application context failed during creation";
        corvanta::fail_startup(failed, built ? failed + ": " + built->error() : failed);
    }
    return std::move(built->value());
}

// Only automation may have WebKit's remote inspector, and only on this
// machine: without it the inspector variables are dropped before WebKit reads
// them, with it each must name a loopback address or start-up ends. Answers
// whether automation is on. Runs before any thread exists: changing the
// environment is not thread-safe.
bool prepare_inspector_environment() {
    if (!env_flag(process_env, "CORVANTA_AUTOMATION")) {
        for (const char* name : WEBKIT_INSPECTOR_VARIABLES) unsetenv(name);
        return false;
    }
    if (auto checked = check_inspector_addresses(process_env); !checked) fail_startup("[shell] " + checked.error());
    return true;
}

// Nothing any process of ours sends to this machine goes through a proxy,
// whatever the settings say. In this process the default resolver, which
// every GIO client given none of its own asks (WebKit's remote inspector,
// through which automation drives the windows), is ours: it holds for the
// desktop's settings too, which no variable changes. The other processes
// (WebKit's, the engine) inherit this machine in both no_proxy variables
// where any proxy variable is set, which their resolvers read (WebKit's web
// processes, which also reach the inspector under automation, follow the desktop's settings
// where those are read instead: GNOME's ignore list names this machine
// unless the user took it out). Runs before any thread or child process
// exists: changing the environment is not thread-safe, and the default
// resolver is chosen once, at its first use.
void keep_this_machine_out_of_proxies() {
    make_loopback_direct_the_default_resolver();
    for (const auto& [name, value] : no_proxy_with_loopback(process_env)) setenv(name.c_str(), value.c_str(), 1);
}

// One Corvanta a user: a launch that finds one running asks it to bring its
// window to the front and ends, having started no engine and opened no page.
// Decided before anything of the user's is touched. Answers the hold of the
// shell that goes on. A data folder where the lock cannot be made ends
// start-up: without the lock two shells would run on one page storage, which
// could not keep the user's work in that folder anyway.
std::shared_ptr<desktop::InstanceHold> become_the_one_instance(std::chrono::milliseconds answer_timeout) {
    const std::string data_dir = desktop::web_data_dir();
    auto claim = desktop::claim_instance(data_dir, process_env, answer_timeout);
    if (!claim) {
        // The user is shown the folder and what to check.
        end_startup("[shell] cannot use the data folder: " + claim.error(),
                    std::string(PRODUCT_NAME) + " 无法使用它的数据文件夹，未能启动。",
                    "数据文件夹:" + lossy_utf8(data_dir) +
                        "\n请检查这个文件夹的所有者和权限:它须属于当前用户，并允许当前用户写入。\n(" +
                        lossy_utf8(claim.error()) + ")",
                    101);
    }
    if (claim->hold) return claim->hold;
    if (claim->handed_over) {
        std::fprintf(stderr, "[shell] %s is already running: its window was brought to the front\n", PRODUCT_NAME.data());
        std::exit(0);
    }
    const std::string product(PRODUCT_NAME);
    const std::string line = "[shell] " + product + " is already running; its window could not be brought to the front (" +
                             claim->why_not + ")";
    const std::string why_not = "\n(" + lossy_utf8(claim->why_not) + ")";
    if (claim->not_answering)
        end_startup(line, product + " 已在运行，但没有响应。",
                    "已在运行的 " + product + " 没有响应，未能把它的窗口带到前面。\n请稍后再打开 " + product +
                        "；如果它一直没有响应，请结束正在运行的 " + product +
                        "(例如在系统监视器中结束 corvanta 进程)，然后重新打开。" + why_not,
                    1);
    end_startup(line, product + " 已在运行。",
                "未能把它的窗口带到前面:请在任务栏或窗口列表中切换到它的窗口。" + why_not, 1);
}

}  // namespace

StartupSteps default_startup_steps() {
    return {.pick_port = pick_free_port,
            .make_token = [] { return make_boot_token(); },
            .build_context = generated_context,
            .spawn_thread = spawn_detached};
}

void fail_startup(const std::string& message, const std::string& reason) {
    end_startup(message, std::string(PRODUCT_NAME) + " 未能启动。", "原因:" + lossy_utf8(reason), 101);
}

void on_run_event(desktop::App app, desktop::RunEvent event) {
    if (event != desktop::RunEvent::Exit) return;
    // The last copy of page storage is taken while the engine stops.
    auto keeper = app.state<PageStorageKeeper>();
    auto copied = std::async(std::launch::async, [keeper] {
        if (keeper) keeper->keep_copy_at_exit();
    });
    // A download stops here; its partial file is resumed at the next launch.
    if (auto packages = app.state<package::PackageService>()) packages->stop();
    app.state<Engine>()->shutdown();
    copied.wait();
}

void register_plugins(desktop::AppBuilder& builder) {
    builder.plugin("opener", desktop::plugins::opener());
    builder.plugin("path", desktop::plugins::path());
    builder.plugin("window", desktop::plugins::window());
    builder.plugin("dialog", desktop::plugins::dialog());
    builder.plugin("app", desktop::plugins::app());
}

void register_splash_scheme(desktop::AppBuilder& builder) {
    builder.register_scheme(std::string(SPLASH_SCHEME),
                            [](const desktop::SchemeRequest& request) { return serve_splash(request.path); });
}

void choose_web_proxy(desktop::AppBuilder& builder) { builder.proxy_as_for(PLATFORM_API_BASE); }

void ask_proxy_logins_in_windows(desktop::App app) {
    set_proxy_login_asker([app](const ProxyLoginQuestion& question, ProxyLoginAnswer answer) {
        desktop::ask_proxy_login_for(app, std::string(MAIN_LABEL), question, std::move(answer));
    });
}

void run(const StartupSteps& steps) {
    install_fatal_signal_handlers();
    keep_this_machine_out_of_proxies();
    const bool automation = prepare_inspector_environment();
    auto instance = become_the_one_instance(steps.instance_answer_timeout);

    desktop::AppBuilder builder;
    register_plugins(builder);
    choose_web_proxy(builder);
    builder.single_instance(std::move(instance), {std::string(MAIN_LABEL), std::string(SPLASH_LABEL)});

    auto engine = std::make_shared<Engine>();
    engine->data_root = resolve_data_root();
    engine->log_path = engine_log_path(engine->data_root);
    auto port = steps.pick_port();
    if (!port) fail_startup("no free localhost port: " + port.error());
    engine->port = *port;
    auto token = steps.make_token();
    if (!token) fail_startup(token.error());
    engine->token = std::move(*token);
    builder.manage(std::make_shared<package::PackageService>(package::ServiceSettings{
        .data_root = engine->data_root,
        .platform_base = PLATFORM_API_BASE,
        .engine = {.port = engine->port, .boot_token = engine->token},
    }));
    builder.manage(std::move(engine));

    // Checked and copied while the engine starts: before any page opens it.
    auto page_storage = std::make_shared<PageStorageKeeper>(page_storage_paths(desktop::web_data_dir()));
    page_storage->start();
    builder.manage(std::move(page_storage));

    // Test runs drive the main window through WebDriver; a normal launch never accepts it.
    if (automation) builder.accept_automation(std::string(MAIN_LABEL));

    builder.commands(dispatch_command);
    builder.setup([after = steps.after_setup, spawn = steps.spawn_thread](desktop::App app) {
        ask_proxy_logins_in_windows(app);
        open_splash(app, spawn);
        if (after) after(app);
    });
    register_splash_scheme(builder);

    AppContext context = build_context_on_thread(steps, embedded_assets());
    auto app = builder.build(std::move(context));
    if (!app) fail_startup("error while building the application: " + app.error());
    app->run(on_run_event);
}

}  // namespace corvanta
