// A test build of the shell whose fallible start-up steps can be made to fail,
// chosen by CORVANTA_TEST_FAULT: "port", "context" or "token". With
// CORVANTA_TEST_ANSWER_TIMEOUT_MS it gives a running Corvanta that long to
// answer it.
//
// It also lets a test drive the main window's page: each line on standard
// input, "ID<TAB>SCRIPT", is evaluated in the main window once its page has
// loaded, and answered on standard output as "[page ID] VALUE" (the value as
// JSON) or "[page ID] error: TEXT". An ID of the form "N@LABEL" names another
// window instead, such as a viewer.
//
// With CORVANTA_TEST_TLS_CERT (a PEM file) and CORVANTA_TEST_TLS_HOST, the
// certificate is trusted for that host, by the web views and by the shell's
// own requests alike, in place of the system's certificate authorities: a
// test's https stand-in of the platform.
//
// With CORVANTA_TEST_HOLD_PROXY_ANSWERS=1, the web views' requests that wait
// on a proxy whose login the user declined are answered, once the login is
// typed, only when the process gets SIGUSR1: the page's next request then
// reaches the proxy before them.
//
// Once a request of the shell's own (a package download) waits on the proxy
// login dialog, it says so on standard error: "[test] a request of the shell
// waits on the login dialog of proxy HOST:PORT", so that a test answers the
// dialog only after the request has joined it.
//
// With CORVANTA_TEST_PAGE_SCRIPT, that script runs at the start of every page
// of ours that a window loads once its first load has started: a test that
// loads the page again has it from the page's first line.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/network.hpp"
#include "engine/engine.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"
#include "lib/run.hpp"
#include "splash/splash.hpp"
#include "util/proxy.hpp"
#include "util/result.hpp"

namespace {

using namespace corvanta;

void answer(const std::string& id, const std::string& text) {
    std::printf("[page %s] %s\n", id.c_str(), text.c_str());
    std::fflush(stdout);
}

void evaluate_line(desktop::App app, const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    const std::string id = line.substr(0, tab);
    const size_t at = id.find('@');
    const std::string label = at == std::string::npos ? std::string(MAIN_LABEL) : id.substr(at + 1);
    auto window = app.find_window(label);
    if (!window) return answer(id, "error: no window " + label);
    window->evaluate(line.substr(tab + 1), [id](Result<std::string> value) {
        answer(id, value ? *value : "error: " + value.error());
    });
}

struct LineReader {
    desktop::App app;
    std::string pending;
};

gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto* reader = static_cast<LineReader*>(data);
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && errno == EINTR ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    reader->pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = reader->pending.find('\n')) != std::string::npos;) {
        std::string line = reader->pending.substr(0, end);
        reader->pending.erase(0, end + 1);
        evaluate_line(reader->app, line);
    }
    return G_SOURCE_CONTINUE;
}

void drive_page_from_stdin(desktop::App app) {
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, new LineReader{app, {}});
}

// Before any request: the splash's view shares the web context of every window.
void trust_test_certificate(desktop::App app) {
    const char* file = std::getenv("CORVANTA_TEST_TLS_CERT");
    const char* host = std::getenv("CORVANTA_TEST_TLS_HOST");
    if (file == nullptr || host == nullptr) return;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsDatabase) database = g_tls_file_database_new(file, &error);
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(file, &error);
    auto* splash = static_cast<GtkWidget*>(app.native_window(SPLASH_LABEL));
    GtkWidget* view = splash ? gtk_bin_get_child(GTK_BIN(splash)) : nullptr;
    if (database == nullptr || certificate == nullptr || !WEBKIT_IS_WEB_VIEW(view)) {
        std::fprintf(stderr, "[test] cannot trust %s: %s\n", file, error ? error->message : "no splash view");
        return;
    }
    g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), certificate,
                                                      host);
}

void hold_proxy_answers_until_sigusr1() {
    const char* hold = std::getenv("CORVANTA_TEST_HOLD_PROXY_ANSWERS");
    if (hold == nullptr || std::string_view(hold) != "1") return;
    static std::vector<std::function<void()>> held;
    desktop::network::hold_answers_to_held_challenges([](std::function<void()> answer) { held.push_back(std::move(answer)); });
    g_unix_signal_add(SIGUSR1, +[](gpointer) -> gboolean {
        for (auto answers = std::exchange(held, {}); auto& answer : answers) answer();
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

// Wraps the asker the shell installed: the dialog is asked on the main
// thread by a task posted first, so this line, posted after it, comes once
// the request waits on that dialog.
void tell_when_requests_wait_on_proxy_logins(desktop::App app) {
    set_proxy_login_asker([app, asker = proxy_login_asker()](const ProxyLoginQuestion& question, ProxyLoginAnswer answer) {
        asker(question, std::move(answer));
        app.post([address = question.host + ":" + std::to_string(question.port)](desktop::App) {
            std::fprintf(stderr, "[test] a request of the shell waits on the login dialog of proxy %s\n", address.c_str());
        });
    });
}

void run_script_in_our_pages(const char* source) {
    static const std::string script = source;
    g_signal_add_emission_hook(
        g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
            GObject* view = G_OBJECT(g_value_get_object(&values[0]));
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
            if (uri == nullptr || !std::string_view(uri).starts_with(APP_ORIGIN) || g_object_get_data(view, "test-script"))
                return TRUE;
            g_object_set_data(view, "test-script", GINT_TO_POINTER(1));
            g_autoptr(WebKitUserScript) added = webkit_user_script_new(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), added);
            return TRUE;
        },
        nullptr, nullptr);
}

}  // namespace

int main() {
    const char* fault = std::getenv("CORVANTA_TEST_FAULT");
    std::string_view which = fault ? fault : "";
    StartupSteps steps = default_startup_steps();
    if (which == "port") steps.pick_port = [] { return Result<uint16_t>(Error{os_error_text(EMFILE)}); };
    if (which == "context")
        steps.build_context = [](EmbeddedAssets) { return Result<AppContext>(Error{"invalid version: 0.1"}); };
    if (which == "engine-thread")
        steps.spawn_thread = [](size_t, std::function<void()>) { return Status(Error{os_error_text(EAGAIN)}); };
    if (which == "token")
        steps.make_token = [] {
            return make_boot_token([]() -> Result<uint32_t> {
                return Error{"random source unavailable: " + os_error_text(ENOSYS)};
            });
        };
    if (const char* timeout = std::getenv("CORVANTA_TEST_ANSWER_TIMEOUT_MS"))
        steps.instance_answer_timeout = std::chrono::milliseconds(std::atoi(timeout));
    steps.after_setup = [](desktop::App app) {
        trust_test_certificate(app);
        hold_proxy_answers_until_sigusr1();
        tell_when_requests_wait_on_proxy_logins(app);
        if (const char* script = std::getenv("CORVANTA_TEST_PAGE_SCRIPT")) run_script_in_our_pages(script);
        drive_page_from_stdin(app);
    };
    run(steps);
}
