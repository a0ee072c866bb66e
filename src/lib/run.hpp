#pragma once
// Start-up: the one place where the application is put together.
#include <functional>

#include "context.hpp"
#include "desktop/app.hpp"
#include "desktop/single_instance.hpp"
#include "util/result.hpp"

namespace corvanta {

// The start-up steps that can fail; a test build swaps them to exercise the
// fatal paths.
struct StartupSteps {
    std::function<Result<uint16_t>()> pick_port;
    std::function<Result<std::string>()> make_token;
    std::function<Result<AppContext>(EmbeddedAssets)> build_context;
    // Starts the engine thread from the set-up hook.
    std::function<Status(size_t stack_bytes, std::function<void()> body)> spawn_thread;
    // How long a running Corvanta is given to answer a later launch.
    std::chrono::milliseconds instance_answer_timeout = desktop::INSTANCE_ANSWER_TIMEOUT;
    // Runs after the splash has opened; test builds attach their drivers here.
    std::function<void(desktop::App)> after_setup;
};
StartupSteps default_startup_steps();

// Never returns: the process ends inside the event loop (with status 1 when the
// engine could not be started), by a signal, or with status 101 when start-up
// fails before the event loop runs.
[[noreturn]] void run(const StartupSteps& steps = default_startup_steps());

// Start-up cannot go on: `line` on standard error and, where a display can be
// opened, a message window saying that Corvanta could not start, and `reason`;
// the process ends with status 101 once the user has closed it.
[[noreturn]] void fail_startup(const std::string& line, const std::string& reason);

// The desktop-layer command areas and the splash page's scheme, as start-up
// registers them (window tests build their application the same way).
void register_plugins(desktop::AppBuilder& builder);
void register_splash_scheme(desktop::AppBuilder& builder);
// Our pages talk to the engine on this machine and to the platform: the web
// views reach any other host through the proxy by which the system reaches the
// platform, and the engine never through one.
void choose_web_proxy(desktop::AppBuilder& builder);
// A proxy that asks the shell's own requests for a login they have none left
// for: the user answers in the windows' login dialog, over the main window.
// Start-up calls it from the set-up hook.
void ask_proxy_logins_in_windows(desktop::App app);

// The run-event callback: stops the engine on the final exit event.
void on_run_event(desktop::App app, desktop::RunEvent event);

}  // namespace corvanta
