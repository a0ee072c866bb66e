#pragma once
// Our desktop layer: a small application framework over GTK 3 and WebKitGTK.
//
// An AppBuilder collects shared state, the set-up hook and custom URI schemes;
// build() makes the App from the application context. App::run hands the main
// thread to the event loop for good. App and Window are cheap handles that may
// be copied to and used from any thread where noted; everything that touches
// GTK runs on the main thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "context.hpp"
#include "desktop/commands.hpp"
#include "util/http_response.hpp"
#include "util/env.hpp"
#include "util/result.hpp"

namespace desktop {

using corvanta::AppContext;
using corvanta::HttpResponse;
using corvanta::Result;

enum class RunEvent {
    Ready,          // the event loop is up; the set-up hook has just run
    ExitRequested,  // the last window closed; never prevented
    Exit,           // final: the loop has ended and the process ends after the callback
};

struct SchemeRequest {
    std::string uri;
    std::string path;
    std::string method;
};
using SchemeHandler = std::function<HttpResponse(const SchemeRequest&)>;

struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    // The least size of the page's viewport, whatever the session draws
    // around it; 0: no minimum.
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool centred = true;
    // Runs at the start of every document in the top frame, before its own scripts.
    std::string init_script;
};

// A viewer reads no more of an answer than this. A figure is a chart the
// engine has drawn, a few hundred KiB as a PNG and rarely more than a few MiB
// even as an SVG of many thousand points: 64 MiB leaves room for any figure,
// and stops an answer that never ends long before it fills the machine's memory.
inline constexpr size_t VIEWER_MAX_BYTES = 64 * 1024 * 1024;
// A viewer gives up on an answer when no byte of it has come for this long.
// The engine serves a figure it has already drawn, from this machine's disk:
// a pause of 20 s is far beyond any of a working engine, and short enough
// that the user soon learns that it has stopped answering.
inline constexpr std::chrono::milliseconds VIEWER_QUIET_LIMIT{20'000};

// A window that shows one address of another origin, such as an engine's
// image, and nothing else: no page scripts and no bridge, no link, window or
// download of its own. Escape or its close button closes it, and it closes
// with the window it belongs to.
struct ViewerSpec {
    std::string url;
    std::string title;
    std::string owner;  // the label of the window it belongs to
    size_t max_bytes = VIEWER_MAX_BYTES;
    std::chrono::milliseconds quiet_limit = VIEWER_QUIET_LIMIT;
};

namespace detail {
struct Core;
}

class InstanceHold;

class App;

class Window {
public:
    const std::string& label() const { return label_; }
    // Any thread. Scripts run on the main thread in the order sent; those sent
    // before the page's first load has finished are held until it has.
    // Errors (window gone, script failed) are dropped.
    void eval(std::string script) const;
    // Like eval, and hands the script's value, as JSON text ("null" for
    // undefined), or the error to `done` on the main thread.
    void evaluate(std::string script, std::function<void(Result<std::string>)> done) const;
    // Any thread. The same request as the window's close button.
    void close() const;

private:
    friend class App;
    Window(std::weak_ptr<detail::Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    std::weak_ptr<detail::Core> core_;
    std::string label_;
};

class App {
public:
    // Shared state handed to the builder, looked up by type; nullptr if absent.
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(find_state(typeid(T)));
    }
    // Any thread: runs the task on the main thread, inside the event loop.
    void post(std::function<void(App)> task) const;
    // Main thread only.
    Result<Window> create_window(const WindowSpec& spec) const;
    // Main thread only: shows the address in a viewer window labelled
    // "viewer-<n>"; the viewer already showing it comes to the front instead.
    Result<Window> show_viewer(const ViewerSpec& spec) const;
    // Main thread only: the GtkWindow* of a window, for desktop-layer commands.
    void* native_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    // Any thread: the window with this label, if it exists now.
    std::optional<Window> find_window(std::string_view label) const;
    const AppContext& context() const;
    // The installed application's resource directory (<prefix>/share/corvanta).
    std::optional<std::string> resource_dir() const;
    // Any thread: the exit status of the orderly end that follows (0 unless set).
    void set_exit_status(int status) const;
    // Hands the main thread to the event loop; the process ends from inside it.
    [[noreturn]] void run(std::function<void(App, RunEvent)> on_event) const;

private:
    friend class AppBuilder;
    friend class Window;
    friend struct detail::Core;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<void> find_state(std::type_index type) const;
    std::shared_ptr<detail::Core> core_;
};

class AppBuilder {
public:
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        state_[typeid(T)] = std::move(value);
        return *this;
    }
    AppBuilder& setup(std::function<void(App)> hook) {
        setup_ = std::move(hook);
        return *this;
    }
    AppBuilder& register_scheme(std::string name, SchemeHandler handler) {
        schemes_.emplace_back(std::move(name), std::move(handler));
        return *this;
    }
    // The application's own commands, called by page script through the bridge.
    AppBuilder& commands(AppCommandHandler handler) {
        commands_ = std::move(handler);
        return *this;
    }
    // Desktop-layer commands of one area ("window", "path", …), subject to
    // the context's permission set.
    AppBuilder& plugin(std::string area, PluginCommands commands) {
        plugins_[std::move(area)] = std::move(commands);
        return *this;
    }
    // Accepts WebDriver automation (a driver reaches the app through WebKit's
    // remote inspector, WEBKIT_INSPECTOR_SERVER) and hands the session the web
    // view of the window labelled `label`. For test runs only: the session
    // controls that window's page. Without this call automation is refused.
    AppBuilder& accept_automation(std::string label) {
        automated_label_ = std::move(label);
        return *this;
    }
    // This launch is the one shell of its user (claim_instance in
    // single_instance.hpp): a later launch brings the first of these windows
    // that is open to the front.
    AppBuilder& single_instance(std::shared_ptr<InstanceHold> hold, std::vector<std::string> labels) {
        instance_ = std::move(hold);
        front_labels_ = std::move(labels);
        return *this;
    }
    // Our web views reach hosts other than this machine through the proxy
    // that the system's settings (proxy variables, the desktop's settings)
    // name for `address`, the remote service the pages talk to; this
    // machine's addresses always directly. Without this call every host is
    // reached directly.
    AppBuilder& proxy_as_for(std::string address) {
        proxy_address_ = std::move(address);
        return *this;
    }
    // Opens the display and prepares the web context; the embedded files are
    // served at our own origin from the context.
    Result<App> build(AppContext context);

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    std::function<void(App)> setup_;
    std::vector<std::pair<std::string, SchemeHandler>> schemes_;
    AppCommandHandler commands_;
    Plugins plugins_;
    std::string automated_label_;
    std::shared_ptr<InstanceHold> instance_;
    std::vector<std::string> front_labels_;
    std::string proxy_address_;
};

// Where our web views keep page storage: one fixed per-user place.
std::string web_data_dir();

// CORVANTA_HARDWARE_ACCELERATION ("1", "true" or "yes") gives our web views
// WebKit's own hardware-acceleration policy; otherwise they draw without it,
// which halves the web process's memory and shows the same pixels.
bool hardware_acceleration_wanted(const corvanta::EnvLookup& env = corvanta::process_env);

// The script engine's settings that web processes read from the environment
// they inherit, each set unless the user set it. Call first thing in main,
// before any other thread runs: setting the environment is not thread-safe.
void prepare_web_process_environment();

}  // namespace desktop
