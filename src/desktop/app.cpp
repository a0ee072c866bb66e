#include "desktop/app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "desktop/downloads.hpp"
#include "desktop/network.hpp"
#include "desktop/page_recovery.hpp"
#include "desktop/plugins/plugins.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/viewer.hpp"
#include "identity.hpp"
#include "util/env.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"

namespace corvanta::embedded {
std::string_view desktop_bridge_js();
std::string_view desktop_opener_js();
std::string_view desktop_dialog_js();
}  // namespace corvanta::embedded

namespace desktop {

namespace detail {

using ScriptDone = std::function<void(Result<std::string>)>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptRef = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct PendingScript {
    std::string script;
    ScriptDone done;  // may be empty
};

struct WindowEntry {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    std::deque<PendingScript> pending;
    std::string viewer_url;  // a viewer window: the one address it shows
    // After the web process ended under the page: the loads again started
    // lately, the one waiting for its pause to end, and for our own pages the
    // script that tells the next load why, until a load has finished.
    page_recovery::ReloadBudget reloads;
    guint reload_source = 0;
    UserScriptRef reload_notice;
};

struct Core {
    AppContext context;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    std::function<void(App)> setup;
    AppCommandHandler commands;
    Plugins plugins;
    std::vector<std::string> local_schemes;         // pages we serve ourselves
    std::vector<std::string> local_page_patterns;   // "<scheme>://*/*" for each
    std::string automated_label;                    // the window a WebDriver session drives; empty: none
    std::shared_ptr<InstanceHold> instance;         // this launch is the one shell of its user
    std::function<void(App, RunEvent)> on_event;

    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    network::Proxy web_proxy;  // for every host but this machine; none until the system has said

    bool ready = false;
    std::atomic<int> exit_status{0};

    // Labels are looked up from any thread; entries change on the main thread.
    std::mutex windows_lock;
    std::map<std::string, WindowEntry, std::less<>> windows;
    int viewers_opened = 0;

    App handle() { return App(self.lock()); }
    std::weak_ptr<Core> self;
};

}  // namespace detail

using detail::Core;

namespace {

// ---- main-thread tasks -------------------------------------------------------

struct Task {
    std::weak_ptr<Core> core;
    std::function<void(App)> body;
};

gboolean run_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    if (auto core = task->core.lock()) task->body(core->handle());
    return G_SOURCE_REMOVE;
}

void post_task(std::weak_ptr<Core> core, std::function<void(App)> body) {
    // Idle sources of one priority run in the order added, from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(core), std::move(body)},
                    [](gpointer data) { delete static_cast<Task*>(data); });
}

// ---- custom schemes ----------------------------------------------------------

void finish_scheme_request(WebKitURISchemeRequest* request, const HttpResponse& response) {
    g_autoptr(GBytes) bytes = g_bytes_new(response.body.data(), response.body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "content-type") {
            std::string mime = value.substr(0, value.find(';'));
            webkit_uri_scheme_response_set_content_type(answer, mime.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
}

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& handler = *static_cast<SchemeHandler*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SchemeRequest req{
        .uri = webkit_uri_scheme_request_get_uri(request),
        .path = path ? path : "",
        .method = method ? method : "GET",
    };
    finish_scheme_request(request, handler(req));
}

void add_scheme_handler(WebKitWebContext* web_context, const std::string& name, SchemeHandler handler) {
    webkit_web_context_register_uri_scheme(web_context, name.c_str(), handle_scheme_request,
                                           new SchemeHandler(std::move(handler)),
                                           [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

// ---- windows -----------------------------------------------------------------

struct WindowSignalData {
    std::weak_ptr<Core> core;
    std::string label;
};

// Connects `callback` to `signal` of `instance`, with the window's label and
// the core (weakly held) as its data.
void connect_for_window(gpointer instance, const char* signal, GCallback callback, const std::weak_ptr<Core>& core,
                        const std::string& label) {
    g_signal_connect_data(instance, signal, callback, new WindowSignalData{core, label},
                          [](gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); },
                          GConnectFlags{});
}

void script_finished(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<detail::ScriptDone> done(static_cast<detail::ScriptDone*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        (*done)(corvanta::Error{error ? error->message : "script failed"});
        return;
    }
    g_autofree char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    (*done)(std::string(json ? json : "null"));
}

void evaluate(WebKitWebView* view, const detail::PendingScript& pending) {
    const std::string& script = pending.script;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, pending.done ? script_finished : nullptr,
                                        pending.done ? new detail::ScriptDone(pending.done) : nullptr);
}

// Start-up (the splash, unpacking pages and the icon, checking page storage)
// frees much of what it allocates; glibc keeps freed memory for reuse until
// asked to give it back.
void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The page loaded again after its web process ended has been told why: a
// later load is not.
void forget_reload_notice(detail::WindowEntry& entry) {
    if (!entry.reload_notice) return;
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(entry.view),
                                              entry.reload_notice.get());
    entry.reload_notice.reset();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return;
    std::deque<detail::PendingScript> pending;
    {
        std::lock_guard lock(core->windows_lock);
        auto it = core->windows.find(info->label);
        if (it == core->windows.end()) return;
        forget_reload_notice(it->second);
        if (it->second.loaded) return;
        it->second.loaded = true;
        pending.swap(it->second.pending);
    }
    for (const auto& script : pending) evaluate(view, script);
    // A window's first page is up: the start-up work for it is done.
    return_freed_memory();
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return;
    bool last = false;
    {
        std::lock_guard lock(core->windows_lock);
        auto it = core->windows.find(info->label);
        if (it != core->windows.end() && it->second.reload_source != 0) g_source_remove(it->second.reload_source);
        core->windows.erase(info->label);
        last = core->windows.empty();
    }
    // Closing the last window ends the application; nothing prevents it.
    if (last && core->ready) {
        if (core->on_event) core->on_event(core->handle(), RunEvent::ExitRequested);
        g_application_quit(G_APPLICATION(core->application));
    }
}

std::string_view scheme_of(std::string_view url) {
    size_t colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

bool is_local_page(const Core& core, std::string_view url) {
    const std::string_view scheme = scheme_of(url);
    for (const auto& local : core.local_schemes)
        if (scheme == local) return true;
    return false;
}

// Page scripts run in our own pages only: a page of any other origin gets
// neither the bridge nor the boot configuration.
WebKitUserScript* new_page_script(const Core& core, std::string_view source) {
    std::vector<const char*> allow;
    for (const auto& pattern : core.local_page_patterns) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    const std::string text(source);
    return webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
}

void add_page_script(Core& core, WebKitUserContentManager* content, std::string_view source) {
    g_autoptr(WebKitUserScript) script = new_page_script(core, source);
    webkit_user_content_manager_add_script(content, script);
}

// What our page loaded again after its web process ended finds, once:
// window.__CORVANTA_PAGE_RELOADED__ = {reason: "crashed" | "memory"}.
std::string reload_notice_script(bool out_of_memory) {
    return std::string("Object.defineProperty(window, '__CORVANTA_PAGE_RELOADED__', {value: Object.freeze({reason: '") +
           (out_of_memory ? "memory" : "crashed") + "'})});";
}

// Loads the window's page again: a viewer shows its own page anew, any other
// window reloads what it shows.
void load_page_again(WebKitWebView* view, bool viewer) {
    if (viewer)
        viewer::show_again(view);
    else
        webkit_web_view_reload(view);
}

// The user asked for the page that could not be loaded again: the window
// shows its view again and loads the page, with the full budget of loads again.
void load_again_as_asked(Core& core, const std::string& label) {
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    bool viewer = false;
    {
        std::lock_guard lock(core.windows_lock);
        auto it = core.windows.find(label);
        if (it == core.windows.end()) return;
        it->second.reloads.refill();
        view = it->second.view;
        window = it->second.window;
        viewer = !it->second.viewer_url.empty();
    }
    page_recovery::put_view_back(window);
    load_page_again(view, viewer);
}

// Loads the window's page again once the pause after its web process ended
// is over; the id of the source that waits for it.
guint load_again_after_pause(const std::weak_ptr<Core>& core, const std::string& label) {
    auto load_again = +[](gpointer data) -> gboolean {
        auto* info = static_cast<WindowSignalData*>(data);
        auto core = info->core.lock();
        if (!core) return G_SOURCE_REMOVE;
        WebKitWebView* view = nullptr;
        bool viewer = false;
        {
            std::lock_guard lock(core->windows_lock);
            auto it = core->windows.find(info->label);
            if (it == core->windows.end()) return G_SOURCE_REMOVE;
            it->second.reload_source = 0;
            view = it->second.view;
            viewer = !it->second.viewer_url.empty();
        }
        load_page_again(view, viewer);
        return G_SOURCE_REMOVE;
    };
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(page_recovery::RELOAD_PAUSE.count()), load_again,
                              new WindowSignalData{core, label},
                              [](gpointer data) { delete static_cast<WindowSignalData*>(data); });
}

// The web process ended under the page (killed, or out of memory): the window
// would keep its last picture and answer nothing for good. Load the page
// again after a short pause, holding scripts until it has loaded, and tell
// our page why. A page that keeps stopping is not started over and over:
// once the budget of loads again is spent, the window says so and waits for
// the user to ask for the page.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return;
    const bool out_of_memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    const char* cause = out_of_memory ? "ran out of memory" : "crashed";
    const char* uri = webkit_web_view_get_uri(view);
    GtkWindow* given_up = nullptr;  // the window whose page is not loaded again on its own
    {
        std::lock_guard lock(core->windows_lock);
        auto it = core->windows.find(info->label);
        if (it == core->windows.end()) return;
        detail::WindowEntry& entry = it->second;
        entry.loaded = false;
        forget_reload_notice(entry);
        if (entry.reloads.take(std::chrono::steady_clock::now())) {
            if (uri != nullptr && is_local_page(*core, uri)) {
                entry.reload_notice.reset(new_page_script(*core, reload_notice_script(out_of_memory)));
                webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                                       entry.reload_notice.get());
            }
            entry.reload_source = load_again_after_pause(core, info->label);
        } else {
            given_up = entry.window;
        }
    }
    if (given_up != nullptr) {
        std::fprintf(stderr,
                     "[shell] the page of window `%s` stopped: its web process %s again; "
                     "it is loaded again when the user asks\n",
                     info->label.c_str(), cause);
        page_recovery::show_stopped(given_up, [weak = info->core, label = info->label] {
            if (auto core = weak.lock()) load_again_as_asked(*core, label);
        });
        return;
    }
    std::fprintf(stderr, "[shell] the page of window `%s` stopped: its web process %s; loading it again\n",
                 info->label.c_str(), cause);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    // Our windows never open others: a new-window request is refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (downloads::take_navigation(decision, view, url, [&](auto page) { return is_local_page(*core, page); }))
        return TRUE;
    // Only our own pages, ever: not even about:blank, which would blank the app.
    if (is_local_page(*core, url)) return FALSE;
    // Leaving our own pages is never done in the window itself; platform
    // pages open in the system browser instead.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        // A refused or failed opening leaves the page where it is: nothing to tell it.
        plugins::open_url_in_browser(core->context.permissions, url, [](corvanta::Status) {}).ignore();
    return TRUE;
}

// A bridge reply kept for a command that answers later.
struct HeldReply {
    HeldReply(JSCContext* c, WebKitScriptMessageReply* r)
        : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
    ~HeldReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
    JSCContext* context;
    WebKitScriptMessageReply* reply;
};

void send_reply(JSCContext* context, WebKitScriptMessageReply* reply, const CommandReply& answer) {
    if (answer.ok()) {
        const std::string result = answer->dump(-1, ' ', false, json::error_handler_t::replace);
        g_autoptr(JSCValue) value = jsc_value_new_string(context, result.c_str());
        webkit_script_message_reply_return_value(reply, value);
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
}

void on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return;
    WebKitWebView* view = nullptr;
    {
        std::lock_guard lock(core->windows_lock);
        auto it = core->windows.find(info->label);
        if (it != core->windows.end()) view = it->second.view;
    }
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    Invocation call{.window_label = info->label, .page_url = page ? page : ""};
    call.local_page = view != nullptr && is_local_page(*core, call.page_url);

    CommandReply answer = corvanta::Error{"malformed bridge message"};
    g_autofree char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    json request = json::parse(text ? text : "", nullptr, false);
    JSCContext* context = jsc_value_get_context(message);
    if (request.is_object() && request.contains("command") && request["command"].is_string()) {
        call.command = request["command"].get<std::string>();
        call.args = request.value("args", json::object());
        // A command that waits (the URL opener) answers through this, later.
        call.respond = [held = std::make_shared<HeldReply>(context, reply)](CommandReply later) {
            send_reply(held->context, held->reply, later);
        };
        answer = route_command(core->context.permissions, core->plugins, core->commands, core->handle(), call);
    }
    if (!is_answered_later(answer)) send_reply(context, reply, answer);
}

constexpr const char* BRIDGE_CHANNEL = "__corvantaBridge";

WebKitWebView* make_web_view(Core& core, const WindowSpec& spec) {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    add_page_script(core, content, corvanta::embedded::desktop_bridge_js());
    add_page_script(core, content, corvanta::embedded::desktop_opener_js());
    add_page_script(core, content, corvanta::embedded::desktop_dialog_js());
    if (!spec.init_script.empty()) add_page_script(core, content, spec.init_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_CHANNEL, nullptr);
    connect_for_window(content, (std::string("script-message-with-reply-received::") + BRIDGE_CHANNEL).c_str(),
                       G_CALLBACK(on_bridge_message), core.self, spec.label);
    // Only a view made for automation can be handed to a WebDriver session.
    const gboolean automated = !core.automated_label.empty() && core.automated_label == spec.label;
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "user-content-manager",
                                        content, "is-controlled-by-automation", automated, nullptr));
}

// ---- automation --------------------------------------------------------------

// The session asks for the browsing context it drives: the automated window's
// view, once that window is open (the driver asks again until it is).
WebKitWebView* automated_view(WebKitAutomationSession*, gpointer data) {
    auto* info = static_cast<WindowSignalData*>(data);
    auto core = info->core.lock();
    if (!core) return nullptr;
    std::lock_guard lock(core->windows_lock);
    auto it = core->windows.find(info->label);
    return it == core->windows.end() ? nullptr : it->second.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* automated = static_cast<WindowSignalData*>(data);
    auto core = automated->core.lock();
    if (!core) return;
    const corvanta::SemanticVersion& version = core->context.package.version;
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, core->context.config.product_name.c_str());
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    connect_for_window(session, "create-web-view", G_CALLBACK(automated_view), core, automated->label);
}

void allow_automation(const std::shared_ptr<Core>& core) {
    webkit_web_context_set_automation_allowed(core->web_context, TRUE);
    connect_for_window(core->web_context, "automation-started", G_CALLBACK(on_automation_started), core,
                       core->automated_label);
}

// The desktop matches a window to the application's desktop entry by its X
// class (WM_CLASS, both halves) or its Wayland app id, which GTK takes from
// the program's name and class: the identifier. The name is set before the
// display opens, the class after (opening it sets the class anew from the name).
void take_the_application_name(const corvanta::AppConfig& config) {
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
}
void take_the_application_class(const corvanta::AppConfig& config) {
    gdk_set_program_class(config.identifier.c_str());
}

// The sizes at which windows carry the application's icon. Under X11 the
// whole list goes into one property of at most 262,144 pixels
// (GDK_SELECTION_MAX_SIZE), which the 512 x 512 icon alone exceeds: given
// that, GDK sets no _NET_WM_ICON at all.
constexpr int WINDOW_ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// Windows without an icon of their own show the application's, unpacked and
// scaled once here.
void set_default_window_icons(std::span<const uint8_t> stored) {
    auto pixels = corvanta::window_icon_pixels(stored);
    if (!pixels) return;
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(pixels->data()), GDK_COLORSPACE_RGB, TRUE, 8, corvanta::WINDOW_ICON_SIZE,
        corvanta::WINDOW_ICON_SIZE, corvanta::WINDOW_ICON_SIZE * 4, nullptr, nullptr);
    GList* icons = nullptr;
    for (int size : WINDOW_ICON_SIZES)
        icons = g_list_append(icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// A later launch of the user's: the first of `labels` that is open comes to
// the front, told the launch's activation token so that the desktop lets it.
void answer_later_launches(const std::shared_ptr<Core>& core, std::vector<std::string> labels) {
    core->instance->answer_later_launches([weak = core->self, labels = std::move(labels)](const std::string& token) {
        auto c = weak.lock();
        if (!c) return false;
        for (const auto& label : labels) {
            auto* window = static_cast<GtkWindow*>(c->handle().native_window(label));
            if (window == nullptr) continue;
            if (!token.empty()) gtk_window_set_startup_id(window, token.c_str());
            gtk_window_present(window);
            return true;
        }
        return false;
    });
}

// The installed layout: the executable in <prefix>/bin, resources in <prefix>/share/corvanta.
constexpr std::string_view RESOURCE_DIR_FROM_PREFIX = "share/corvanta";

// A viewer window's first size: room for a figure beside the main window's.
constexpr int VIEWER_WIDTH = 960;
constexpr int VIEWER_HEIGHT = 720;

GtkWindow* new_window(Core& core, const std::string& title, int width, int height) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(core.application));
    // Each window in a group of its own, so a modal dialog over one window
    // does not swallow requests to close another.
    g_autoptr(GtkWindowGroup) group = gtk_window_group_new();
    gtk_window_group_add_window(group, window);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, width, height);
    return window;
}

// An ephemeral view (a viewer's) has a data manager of its own, and with it
// connections of its own: they take the same proxy as everyone else's.
void use_web_proxy(Core& core, WebKitWebView* view) {
    WebKitWebsiteDataManager* own = webkit_web_view_get_website_data_manager(view);
    if (own != webkit_web_context_get_website_data_manager(core.web_context)) network::use_proxy(own, core.web_proxy);
}

// Asks the system which proxy reaches `address` and makes it our views' proxy
// for every host but this machine. Until it answers, every host is reached
// directly: nothing for this machine ever waits on a proxy's answer, or meets one.
void follow_system_proxy(const std::shared_ptr<Core>& core, const std::string& address) {
    network::use_proxy(webkit_web_context_get_website_data_manager(core->web_context), std::nullopt);
    if (address.empty()) return;
    corvanta::ask_proxy_for(address, [weak = std::weak_ptr<Core>(core)](corvanta::ProxyAnswer proxy) {
        auto core = weak.lock();
        if (!core) return;
        if (!proxy) {
            std::fprintf(stderr, "[shell] the system's proxy settings could not be read, so no proxy is used: %s\n",
                         proxy.error().c_str());
            return;
        }
        core->web_proxy = *proxy;
        network::use_proxy(webkit_web_context_get_website_data_manager(core->web_context), core->web_proxy);
        std::lock_guard lock(core->windows_lock);
        for (const auto& [label, entry] : core->windows) use_web_proxy(*core, entry.view);
    });
}

// Puts the view into the window, known from now on by its label, and shows
// it loading `url`. Every window's view draws alike: without hardware
// acceleration unless it is wanted.
void show_window(const std::shared_ptr<Core>& core, const std::string& label, GtkWindow* window, WebKitWebView* view,
                 const std::string& url, std::string viewer_url) {
    if (!hardware_acceleration_wanted())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    use_web_proxy(*core, view);
    network::refuse_server_logins(view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    {
        std::lock_guard lock(core->windows_lock);
        core->windows[label] = detail::WindowEntry{.window = window, .view = view, .viewer_url = std::move(viewer_url)};
    }
    connect_for_window(view, "load-changed", G_CALLBACK(on_load_changed), core, label);
    connect_for_window(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), core, label);
    connect_for_window(window, "destroy", G_CALLBACK(on_window_destroyed), core, label);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
}

}  // namespace

// ---- Window ------------------------------------------------------------------

void Window::eval(std::string script) const { evaluate(std::move(script), nullptr); }

void Window::evaluate(std::string script, std::function<void(Result<std::string>)> done) const {
    post_task(core_, [label = label_, pending = detail::PendingScript{std::move(script), std::move(done)}](App app) {
        Core& core = *app.core_;
        WebKitWebView* view = nullptr;
        {
            std::lock_guard lock(core.windows_lock);
            auto it = core.windows.find(label);
            if (it == core.windows.end()) {
                if (pending.done) pending.done(corvanta::Error{"no window labelled `" + label + "`"});
                return;
            }
            if (!it->second.loaded) {
                it->second.pending.push_back(pending);
                return;
            }
            view = it->second.view;
        }
        ::desktop::evaluate(view, pending);
    });
}

void Window::close() const {
    post_task(core_, [label = label_](App app) {
        GtkWindow* window = nullptr;
        {
            std::lock_guard lock(app.core_->windows_lock);
            auto it = app.core_->windows.find(label);
            if (it == app.core_->windows.end()) return;
            window = it->second.window;
        }
        gtk_window_close(window);
    });
}

// ---- App ---------------------------------------------------------------------

std::shared_ptr<void> App::find_state(std::type_index type) const {
    auto it = core_->state.find(type);
    return it == core_->state.end() ? nullptr : it->second;
}

void App::post(std::function<void(App)> task) const { post_task(core_, std::move(task)); }

const AppContext& App::context() const { return core_->context; }

std::optional<Window> App::find_window(std::string_view label) const {
    std::lock_guard lock(core_->windows_lock);
    if (core_->windows.find(label) == core_->windows.end()) return std::nullopt;
    return Window(core_, std::string(label));
}

void* App::native_window(std::string_view label) const {
    std::lock_guard lock(core_->windows_lock);
    auto it = core_->windows.find(label);
    return it == core_->windows.end() ? nullptr : it->second.window;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(core_->windows_lock);
    std::vector<std::string> labels;
    for (const auto& [label, entry] : core_->windows) labels.push_back(label);
    return labels;
}

std::optional<std::string> App::resource_dir() const {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return corvanta::join_path(exe.parent_path().parent_path().string(), RESOURCE_DIR_FROM_PREFIX);
}

Result<Window> App::create_window(const WindowSpec& spec) const {
    Core& core = *core_;
    {
        std::lock_guard lock(core.windows_lock);
        if (core.windows.count(spec.label)) return corvanta::Error{"a window labelled `" + spec.label + "` already exists"};
    }
    GtkWindow* window = new_window(core, spec.title, spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    // Without minimise and zoom buttons: the window manager's dialog style.
    if (!spec.minimizable && !spec.maximizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (spec.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    WebKitWebView* view = make_web_view(core, spec);
    // The minimum is the page's: asked of the view, GTK adds the title bar
    // and frame that the session draws around it. (Size hints on the window
    // would count them in under Wayland, where GTK draws them itself.)
    if (spec.min_width > 0 || spec.min_height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width > 0 ? spec.min_width : -1,
                                    spec.min_height > 0 ? spec.min_height : -1);
    connect_for_window(view, "decide-policy", G_CALLBACK(on_decide_policy), core_, spec.label);
    show_window(core_, spec.label, window, view, spec.url, {});
    return Window(core_, spec.label);
}

Result<Window> App::show_viewer(const ViewerSpec& spec) const {
    Core& core = *core_;
    GtkWindow* owner = nullptr;
    std::optional<std::pair<std::string, GtkWindow*>> showing;  // a viewer of this address
    {
        std::lock_guard lock(core.windows_lock);
        for (const auto& [label, entry] : core.windows)  // windows other than viewers hold no address
            if (!entry.viewer_url.empty() && entry.viewer_url == spec.url) showing.emplace(label, entry.window);
        auto it = core.windows.find(spec.owner);
        if (it != core.windows.end()) owner = it->second.window;
    }
    if (showing) {
        gtk_window_present(showing->second);
        return Window(core_, showing->first);
    }
    if (owner == nullptr) return corvanta::Error{"no window labelled `" + spec.owner + "`"};
    const std::string label = "viewer-" + std::to_string(++core.viewers_opened);
    GtkWindow* window = new_window(core, spec.title, VIEWER_WIDTH, VIEWER_HEIGHT);
    // It belongs to its owner: above it, and closed with it.
    gtk_window_set_transient_for(window, owner);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    viewer::close_on_escape(window);
    show_window(core_, label, window, viewer::make_view(core.web_context, spec), spec.url, spec.url);
    return Window(core_, label);
}

void App::set_exit_status(int status) const { core_->exit_status.store(status); }

void App::run(std::function<void(App, RunEvent)> on_event) const {
    core_->on_event = std::move(on_event);
    auto on_activate = +[](GApplication*, gpointer data) {
        auto* core = static_cast<Core*>(data);
        if (core->ready) return;
        core->ready = true;
        // Windows are opened and closed by the shell itself: the loop keeps
        // running with none until told to quit.
        g_application_hold(G_APPLICATION(core->application));
        if (core->setup) core->setup(core->handle());
        if (core->on_event) core->on_event(core->handle(), RunEvent::Ready);
    };
    g_signal_connect(core_->application, "activate", G_CALLBACK(on_activate), core_.get());
    // No arguments reach GTK: the shell interprets none.
    g_application_run(G_APPLICATION(core_->application), 0, nullptr);
    if (core_->on_event) core_->on_event(*this, RunEvent::Exit);
    // End here: other threads (the engine thread) may still be running, so no
    // static destructors may run under them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(core_->exit_status.load());
}

// ---- AppBuilder --------------------------------------------------------------

bool hardware_acceleration_wanted(const corvanta::EnvLookup& env) {
    return corvanta::env_flag(env, "CORVANTA_HARDWARE_ACCELERATION");
}

// The script engine compiles a function to machine code once it has run this
// many times (its own default is 500). Our page's start-up code runs once or a
// few hundred times: compiled, it would only bring the compilers into memory
// (about 4 MiB of the idle sign-in screen's web process). Code that proves hot
// is still compiled, and optimised further as before.
constexpr const char* SCRIPT_COMPILE_AFTER_RUNS = "5000";

void prepare_web_process_environment() {
    g_setenv("JSC_thresholdForJITAfterWarmUp", SCRIPT_COMPILE_AFTER_RUNS, FALSE);
}

std::string web_data_dir() {
    auto home = corvanta::process_env("HOME");
    std::string base = home ? corvanta::join_path(*home, corvanta::USER_DATA_DIR)
                            : corvanta::temp_dir(corvanta::process_env);
    return corvanta::join_path(base, corvanta::APP_IDENTIFIER);
}

Result<App> AppBuilder::build(AppContext context) {
    take_the_application_name(context.config);
    if (!gtk_init_check(nullptr, nullptr)) return corvanta::Error{"cannot open the display"};
    take_the_application_class(context.config);

    auto core = std::make_shared<Core>();
    core->self = core;
    core->context = std::move(context);
    core->state = std::move(state_);
    core->setup = std::move(setup_);
    core->commands = std::move(commands_);
    core->plugins = std::move(plugins_);
    core->automated_label = std::move(automated_label_);
    core->instance = std::move(instance_);
    if (core->instance) answer_later_launches(core, std::move(front_labels_));
    core->local_schemes.push_back(std::string(corvanta::APP_SCHEME));
    for (const auto& [name, handler] : schemes_) core->local_schemes.push_back(name);
    for (const auto& scheme : core->local_schemes) core->local_page_patterns.push_back(scheme + "://*/*");
    core->application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);

    const std::string data_dir = web_data_dir();
    g_autoptr(WebKitWebsiteDataManager) data_manager = webkit_website_data_manager_new(
        "base-data-directory", corvanta::join_path(data_dir, "webview").c_str(), "base-cache-directory",
        corvanta::join_path(data_dir, "webview-cache").c_str(), nullptr);
    network::keep_logins_in_memory(data_manager);
    core->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // No disk cache: answers of the local engine carry the boot token in
    // their addresses, and our own pages come from the program itself.
    webkit_web_context_set_cache_model(core->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // Our own origin: a secure context whose pages may call CORS-enabled peers.
    const std::string app_scheme(corvanta::APP_SCHEME);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
    const AppContext* ctx = &core->context;
    add_scheme_handler(core->web_context, app_scheme, [ctx](const SchemeRequest& request) {
        return corvanta::serve_embedded(*ctx->assets, ctx->config.csp, request.path);
    });
    for (auto& [name, handler] : schemes_) add_scheme_handler(core->web_context, name, std::move(handler));
    if (!core->automated_label.empty()) allow_automation(core);
    follow_system_proxy(core, proxy_address_);
    downloads::install(core->web_context, [weak = core->self](auto url) {
        auto c = weak.lock();
        return c && is_local_page(*c, url);
    });

    set_default_window_icons(core->context.window_icon);
    return App(core);
}

}  // namespace desktop
