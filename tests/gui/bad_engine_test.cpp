// An engine that answers badly: no window asks the user to log in to it, and
// the viewer neither waits for it nor reads from it without end. A proxy that
// asks for a login is answered once with its settings' login, then by the
// user, whose login the shell's own requests to that proxy give too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "../support/http_test_server.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/network.hpp"
#include "engine/engine.hpp"
#include "lib/main_window.hpp"
#include "package/service.hpp"
#include "util/proxy.hpp"
#include "gui_support.hpp"
#include "viewer_support.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

using namespace std::chrono_literals;

// What an endless answer sends at most, so that a viewer that reads it all
// fails its test without taking the machine's memory.
constexpr size_t ENDLESS_CAP = size_t{512} << 20;

// How long the viewers of these tests wait for a byte, and how long a figure
// that trickles in takes between its pieces: long enough apart to tell a
// viewer that waits for each byte from one that waits for the whole answer.
constexpr std::chrono::milliseconds QUIET_LIMIT = 1s;
constexpr std::chrono::milliseconds TRICKLE_PAUSE = 400ms;

// Stands in for the engine on its port, answering every request as `how`
// says, from threads of its own: it keeps answering whatever the test's loop
// waits for. It notes each request's head, how much it sent, and whether the
// other side closed a connection it was answering.
class BadEngine {
public:
    enum class How {
        Challenge,       // 401 with a Basic challenge
        ProxyChallenge,  // 407 with a Basic challenge, as a proxy that wants a login answers
        Endless,         // 200, an image, and a body that never ends
        Silent,          // nothing at all
        Stalls,          // 200, an image, a little of it, and then nothing
        Trickles,        // a whole figure, a few bytes at a time, each a while after the last
    };

    explicit BadEngine(How how) : how_(how) {
        // Close-on-exec, every descriptor: the web processes started meanwhile must not hold them.
        listener_ = testing_support::loopback_listener(app().state<Engine>()->port);
        if (listener_ < 0) ADD_FAILURE() << "the engine's port is taken";
        if (pipe2(stop_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~BadEngine() {
        close(stop_[1]);  // wakes every thread
        acceptor_.join();
        for (auto& thread : connections_) thread.join();
        close(stop_[0]);
        close(listener_);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool closed() const { return closed_; }
    size_t sent() const { return sent_; }

private:
    // Waits until `fd` is ready for `events`; false once the test is over.
    bool wait_for(int fd, short events) {
        pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        return fds[1].revents == 0;
    }

    void accept_all() {
        while (wait_for(listener_, POLLIN)) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            connections_.emplace_back([this, client] {
                answer(client);
                close(client);
            });
        }
    }

    // False when the other side has closed the connection, or the test is over.
    bool send_all(int client, std::string_view bytes) {
        while (!bytes.empty()) {
            if (!wait_for(client, POLLOUT)) return false;
            const ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                closed_ = true;
                return false;
            }
            sent_ += static_cast<size_t>(sent);
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Sends nothing more, until the other side closes the connection.
    void wait_for_close(int client) {
        char buffer[4096];
        while (wait_for(client, POLLIN))
            if (read(client, buffer, sizeof buffer) <= 0) {
                closed_ = true;
                return;
            }
    }

    // Answers a request as `how_` says; false when the connection is done.
    bool respond(int client) {
        const std::string image = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
        switch (how_) {
            case How::Challenge:
                return send_all(client, std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"engine\"\r\n"
                                        "Access-Control-Allow-Origin: corvanta://app\r\n") + REFUSAL_BODY);
            case How::ProxyChallenge:
                return send_all(client, std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                    "Proxy-Authenticate: Basic realm=\"institution\"\r\n") + REFUSAL_BODY);
            case How::Endless: {
                if (!send_all(client, image + "Connection: close\r\n\r\n" + pixel_png())) return false;
                const std::string chunk(64 * 1024, 'x');
                while (sent_ < ENDLESS_CAP)
                    if (!send_all(client, chunk)) return false;
                break;
            }
            case How::Silent:
                break;
            case How::Stalls:
                if (!send_all(client, image + "Connection: close\r\n\r\n" + pixel_png().substr(0, 20))) return false;
                break;
            case How::Trickles: {
                const std::string whole = image + "Content-Length: " + std::to_string(pixel_png().size()) + "\r\n\r\n" + pixel_png();
                for (size_t at = 0; at < whole.size(); at += whole.size() / 4 + 1) {
                    if (at > 0 && !pause(TRICKLE_PAUSE)) return false;
                    if (!send_all(client, whole.substr(at, whole.size() / 4 + 1))) return false;
                }
                return true;
            }
        }
        wait_for_close(client);
        return false;
    }

    // False when the test is over before the time is.
    bool pause(std::chrono::milliseconds time) {
        pollfd stop = {stop_[0], POLLIN, 0};
        return poll(&stop, 1, static_cast<int>(time.count())) == 0;
    }

    static constexpr const char* REFUSAL_BODY = "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\nrefused";

    // Answers each request on the connection until the other side closes it.
    void answer(int client) {
        std::string received;
        char buffer[4096];
        while (wait_for(client, POLLIN)) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) return;
            received.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = received.find("\r\n\r\n")) != std::string::npos;) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(received.substr(0, end));
                }
                received.erase(0, end + 4);
                if (!respond(client)) return;
            }
        }
    }

    How how_;
    std::atomic<bool> closed_ = false;
    std::atomic<size_t> sent_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // changed by the acceptor only, until it has ended
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

void find_login_dialog(GtkWidget* child, gpointer found) {
    if (g_str_equal(G_OBJECT_TYPE_NAME(child), "WebKitAuthenticationDialog")) *static_cast<bool*>(found) = true;
}

// Whether WebKit shows its login dialog over the page of the window.
bool shows_login_dialog(const std::string& label) {
    auto* view = gtk_bin_get_child(GTK_BIN(app().native_window(label)));
    bool found = false;
    gtk_container_forall(GTK_CONTAINER(view), find_login_dialog, &found);
    return found;
}

// Runs `script` (an expression giving a promise) in the window's page and
// waits for what it settles with, as JSON.
json settled(const desktop::Window& window, const std::string& script) {
    static int calls = 0;
    const std::string slot = "window.__settled" + std::to_string(++calls);
    EXPECT_TRUE(evaluate(window, slot + " = null; (" + script + ").then((v) => { " + slot + " = {v}; }, (e) => { " +
                                     slot + " = {e: String(e)}; }); 0")
                    .ok());
    json outcome;
    pump_until([&] {
        auto now = evaluate(window, slot);
        if (now.ok()) outcome = json::parse(*now);
        return !outcome.is_null();
    });
    return outcome;
}

using ViewerOfABadEngine = ViewerWindowsTest;

TEST_F(ViewerOfABadEngine, NoWindowAsksForALoginAndTheEngineGetsNoCredentials) {
    BadEngine engine(BadEngine::How::Challenge);
    CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url("fig_locked")}});
    ASSERT_TRUE(outcome.resolved) << outcome.value;
    auto viewer = *app().find_window(viewer_labels().at(0));
    EXPECT_EQ(shown(viewer), "无法显示这张图：引擎拒绝提供（HTTP 401）");
    EXPECT_FALSE(shows_login_dialog(viewer.label()));

    // The main page gets the refusal as an answer, and an image of the engine
    // that asks for a login is not shown, without a dialog either.
    const std::string locked = json(figure_url("fig_locked")).dump();
    EXPECT_EQ(settled(main_window(), "fetch(" + locked + ").then((r) => r.status)"), json({{"v", 401}}));
    EXPECT_EQ(settled(main_window(), "new Promise((done) => { const i = new Image(); i.onload = () => done('shown');"
                                     " i.onerror = () => done('not shown'); i.src = " + locked + "; })"),
              json({{"v", "not shown"}}));
    EXPECT_FALSE(shows_login_dialog(std::string(MAIN_LABEL)));

    ASSERT_GE(engine.requests().size(), 3u);
    for (std::string request : engine.requests()) {
        std::transform(request.begin(), request.end(), request.begin(), ::tolower);
        EXPECT_EQ(request.find("\nauthorization:"), std::string::npos) << request;
    }
}

// A window of our own whose view, with connections of its own, reaches every
// host but this machine through `proxy`, and meets logins as the shell's
// windows do.
class ProxiedView {
public:
    explicit ProxiedView(const std::string& proxy)
        : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
          view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                             "is-ephemeral", TRUE, nullptr))) {
        g_object_ref_sink(view_);
        desktop::network::refuse_server_logins(view_);
        desktop::network::use_proxy(webkit_web_view_get_website_data_manager(view_), proxy);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        // A first load that also starts the view's web process may lose a
        // proxy's challenge (WebKit cancels it): a page of the same site first.
        webkit_web_view_load_html(view_, "<title>blank</title>", "http://platform.test/blank");
        EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view_) && title() == "blank"; }));
    }
    ~ProxiedView() {
        gtk_widget_destroy(window_);
        g_object_unref(view_);
    }
    ProxiedView(const ProxiedView&) = delete;
    ProxiedView& operator=(const ProxiedView&) = delete;

    void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
    std::string title() const {
        const char* title = webkit_web_view_get_title(view_);
        return title ? title : "";
    }
    bool shows_login_dialog() const { return login_dialog() != nullptr; }
    // What the login dialog says, its text joined.
    std::string dialog_text() const {
        std::vector<GtkWidget*> widgets;
        if (GtkWidget* dialog = login_dialog()) widgets_in(dialog, widgets);
        std::string text;
        for (GtkWidget* widget : widgets)
            if (GTK_IS_LABEL(widget)) text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
        return text;
    }

    // What the login dialog's user name field holds.
    std::string dialog_user() const {
        std::vector<GtkWidget*> widgets;
        if (GtkWidget* dialog = login_dialog()) widgets_in(dialog, widgets);
        for (GtkWidget* widget : widgets)
            if (GTK_IS_ENTRY(widget) && gtk_entry_get_visibility(GTK_ENTRY(widget)))
                return gtk_entry_get_text(GTK_ENTRY(widget));
        return "";
    }

    bool dialog_has_check_box() const {
        std::vector<GtkWidget*> widgets;
        if (GtkWidget* dialog = login_dialog()) widgets_in(dialog, widgets);
        return std::any_of(widgets.begin(), widgets.end(), [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
    }

    // Types the login into the shell's login dialog and presses its button
    // that logs in (the dialog's default one), as the user does.
    void type_login(const std::string& user, const std::string& password) {
        std::vector<GtkWidget*> widgets;
        GtkWidget* dialog = login_dialog();
        ASSERT_NE(dialog, nullptr);
        widgets_in(dialog, widgets);
        int entries = 0;
        for (GtkWidget* widget : widgets) {
            if (!GTK_IS_ENTRY(widget)) continue;
            const bool hidden = !gtk_entry_get_visibility(GTK_ENTRY(widget));
            gtk_entry_set_text(GTK_ENTRY(widget), hidden ? password.c_str() : user.c_str());
            ++entries;
        }
        ASSERT_EQ(entries, 2) << "a user name and a password";
        GtkWidget* log_in = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        ASSERT_NE(log_in, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(log_in)), "登录");
        gtk_button_clicked(GTK_BUTTON(log_in));
    }

private:
    // The shell's proxy login dialog over this view's window, if one shows.
    GtkWidget* login_dialog() const {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at != nullptr; at = at->next) {
            auto* window = GTK_WINDOW(at->data);
            if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
                gtk_window_get_transient_for(window) == GTK_WINDOW(window_) &&
                g_strcmp0(gtk_window_get_title(window), desktop::PROXY_LOGIN_TITLE) == 0)
                found = GTK_WIDGET(window);
        }
        g_list_free(windows);
        return found;
    }
    static void widgets_in(GtkWidget* widget, std::vector<GtkWidget*>& widgets) {
        widgets.push_back(widget);
        if (!GTK_IS_CONTAINER(widget)) return;
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer widgets) { widgets_in(child, *static_cast<std::vector<GtkWidget*>*>(widgets)); },
            &widgets);
    }

    GtkWidget* window_;
    WebKitWebView* view_;
};

// A proxy that asks for a login is not a server: the user may answer it, in
// the shell's own dialog, which names the proxy.
TEST(ServerLogins, AProxysOwnLoginShowsTheShellsLoginDialogNamingTheProxy) {
    BadEngine proxy(BadEngine::How::ProxyChallenge);
    // A view whose every request goes through the stand-in, as through a proxy.
    ProxiedView through("http://127.0.0.1:" + std::to_string(app().state<Engine>()->port));
    through.load("http://platform.test/page");
    ASSERT_TRUE(pump_until([&] { return through.shows_login_dialog(); }));
    const std::string address = "127.0.0.1:" + std::to_string(app().state<Engine>()->port);
    EXPECT_NE(through.dialog_text().find("代理服务器 " + address + " 要求登录\n"), std::string::npos)
        << through.dialog_text();
    // Nothing in it would keep the login past the session: no "remember" box.
    EXPECT_FALSE(through.dialog_has_check_box());
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://platform.test/page HTTP/1.1")) << proxy.requests()[0];
}

// The proxy variable names a proxy with a login in its address for every
// host: the system's settings are asked, as the shell asks them at its start,
// and answer the proxy's bare address, its login kept for when it asks.
class ProxyVariable {
public:
    explicit ProxyVariable(const std::string& address) {
        setenv("http_proxy", address.c_str(), 1);
        setenv("no_proxy", "", 1);
        auto answer = std::make_shared<std::optional<ProxyAnswer>>();
        ask_proxy_for("http://platform.test/", [answer](ProxyAnswer given) { answer->emplace(std::move(given)); });
        if (!pump_until([&] { return answer->has_value(); })) return;
        const ProxyAnswer& proxy = **answer;
        if (proxy.ok() && *proxy) proxy_ = **proxy;
    }
    ~ProxyVariable() {
        unsetenv("http_proxy");
        unsetenv("no_proxy");
    }
    const std::string& proxy() const { return proxy_; }

private:
    std::string proxy_;
};

// A proxy's answer to a request without a login it accepts.
void ask_for_proxy_login(testing_support::Reply& reply) {
    reply.send_answer(407, "refused", {{"Proxy-Authenticate", "Basic realm=\"institution\""}});
}

size_t carrying(const std::vector<testing_support::Request>& requests, const std::string& authorization) {
    return std::count_if(requests.begin(), requests.end(), [&](const testing_support::Request& request) {
        return request.header("proxy-authorization") == authorization;
    });
}

// A proxy that refuses the login its address in the settings names gets it
// once; then the shell's dialog asks the user, and the refused login does not go
// round again.
TEST(ServerLogins, AProxyThatRefusesItsSettingsLoginGetsItOnceAndThenTheUserIsAsked) {
    testing_support::TestServer proxy{[](const testing_support::Request&, testing_support::Reply& reply) {
        ask_for_proxy_login(reply);
    }};
    ProxyVariable variable("http://us:stale@127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_EQ(variable.proxy(), proxy.origin());
    ProxiedView through(variable.proxy());
    through.load("http://platform.test/page");
    ASSERT_TRUE(pump_until([&] { return through.shows_login_dialog(); }))
        << carrying(proxy.requests(), "Basic dXM6c3RhbGU=") << " requests gave the refused login";
    const auto asked = proxy.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].header("proxy-authorization"), "") << "the login is given only when the proxy asks";
    EXPECT_EQ(carrying(asked, "Basic dXM6c3RhbGU="), 1u);  // us:stale
    for (const auto& request : asked) EXPECT_EQ(request.target, "http://platform.test/page");
}

// Every login dialog names the application and the proxy's realm, the text of
// its challenge, which tells the user which account is meant. The one that
// follows a refusal (of the login the settings name, or of one the user
// typed) says that the proxy did not accept the user name or password, and
// keeps the user name.
TEST(ServerLogins, TheLoginDialogNamesTheApplicationAndTheRealmAndSaysWhenTheProxyRefusedALogin) {
    const std::string REFUSED = "代理服务器没有接受这个用户名或密码，请重新输入。\n";
    struct Case {
        std::string name;
        std::string settings_login;  // in the proxy's address, or ""
        bool type_first;             // the user types a login that is refused before the dialog looked at
        bool refused;
    };
    const std::vector<Case> cases = {
        {"the first ask", "", false, false},
        {"after the settings' login is refused", "us:stale@", false, true},
        {"after the typed login is refused", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TestServer proxy{[](const testing_support::Request&, testing_support::Reply& reply) {
            ask_for_proxy_login(reply);
        }};
        ProxyVariable variable("http://" + c.settings_login + "127.0.0.1:" + std::to_string(proxy.port()));
        ASSERT_EQ(variable.proxy(), proxy.origin());
        ProxiedView through(variable.proxy());
        through.load("http://platform.test/page");
        ASSERT_TRUE(pump_until([&] { return through.shows_login_dialog(); }));
        if (c.type_first) {
            EXPECT_EQ(through.dialog_text().find(REFUSED), std::string::npos) << through.dialog_text();
            through.type_login("us", "wrong");
            ASSERT_TRUE(pump_until([&] { return through.dialog_text().find(REFUSED) != std::string::npos; }))
                << through.dialog_text();
        }
        const std::string text = through.dialog_text();
        EXPECT_NE(text.find("代理服务器 " + proxy.origin().substr(7) + " 要求登录\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Corvanta"), std::string::npos) << text;
        EXPECT_NE(text.find("“institution”"), std::string::npos) << text;
        EXPECT_EQ(text.find(REFUSED) != std::string::npos, c.refused) << text;
        EXPECT_EQ(through.dialog_user(), c.refused ? "us" : "");
    }
}

// The login the user types into the shell's dialog, for a proxy that refused the
// one its settings name, is the one the shell's own package download gives
// that proxy too; the refused one is not sent again.
TEST(ServerLogins, TheLoginTheUserTypesForAProxyIsTheOneTheShellsPackageDownloadGivesIt) {
    const std::string TYPED = "Basic dXM6cmlnaHQ=";  // us:right
    const std::string STALE = "Basic dXM6c3RhbGU=";  // us:stale
    const testing_support::PackageBytes bytes(3 * testing_support::MiB + 1);
    testing_support::TestServer proxy{[&](const testing_support::Request& request, testing_support::Reply& reply) {
        if (request.header("proxy-authorization") != TYPED) return ask_for_proxy_login(reply);
        if (request.target.ends_with("/download/content")) return serve_package(request, reply, bytes, {});
        reply.send_answer(200, "<title>through the proxy</title>", {{"Content-Type", "text/html"}});
    }};
    ProxyVariable variable("http://us:stale@127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_EQ(variable.proxy(), proxy.origin());

    ProxiedView through(variable.proxy());
    through.load("http://platform.test/page");
    ASSERT_TRUE(pump_until([&] { return through.shows_login_dialog(); }));
    through.type_login("us", "right");
    ASSERT_TRUE(pump_until([&] { return through.title() == "through the proxy"; }));
    // The login is the shell's from the moment it is typed.
    ASSERT_TRUE(pump_until([&] { return proxy_login("127.0.0.1", proxy.port()) == ProxyLogin{"us", "right"}; }));
    EXPECT_EQ(carrying(proxy.requests(), STALE), 1u);

    // The shell's own download of a package from the platform, through that proxy.
    proxy.clear_requests();
    char dir[] = "/tmp/corvanta-proxy-login-XXXXXX";
    const std::string root = mkdtemp(dir);
    std::promise<package::Outcome<package::StoredPackage>> downloaded;
    auto outcome = downloaded.get_future();
    package::PackageService service({.data_root = root, .platform_base = "http://platform.test/api"});
    service.download({.project_id = "prj_proxy", .dataset_id = "ds_proxy", .package_id = "pkg_proxy",
                      .sha256 = bytes.sha256(), .size = bytes.size(), .token = "tok-proxy"},
                     nullptr, [&downloaded](const auto& done) { downloaded.set_value(done); });
    ASSERT_TRUE(pump_until([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto stored = outcome.get();
    EXPECT_TRUE(stored.ok()) << stored.failure().code << " " << stored.failure().message;
    const auto asked = proxy.requests();
    EXPECT_GE(carrying(asked, TYPED), 1u);
    EXPECT_EQ(carrying(asked, STALE), 0u);
    for (const auto& request : asked) {
        EXPECT_EQ(request.target, "http://platform.test/api/research/datasets/ds_proxy/download/content");
        EXPECT_EQ(request.header("authorization"), "Bearer tok-proxy");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The shell's proxy login dialogs that show, over any window.
size_t login_dialogs_shown() {
    size_t shown = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next)
        shown += GTK_IS_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)) &&
                 g_strcmp0(gtk_window_get_title(GTK_WINDOW(at->data)), desktop::PROXY_LOGIN_TITLE) == 0;
    g_list_free(windows);
    return shown;
}

// The shell's asker as installed, wrapped so that the test learns when an
// ask has reached the dialog: the shell asks on the main loop by a task
// posted first, so the one posted after it runs once the ask waits there.
class AsksReachingTheDialog {
public:
    AsksReachingTheDialog() : installed_(proxy_login_asker()) {
        set_proxy_login_asker([this](const ProxyLoginQuestion& question, ProxyLoginAnswer answer) {
            installed_(question, std::move(answer));
            app().post([this](desktop::App) { ++reached_; });
        });
    }
    ~AsksReachingTheDialog() { set_proxy_login_asker(installed_); }
    int reached() const { return reached_; }

private:
    ProxyLoginAsker installed_;
    std::atomic<int> reached_{0};
};

// A second ask for a proxy whose dialog shows (the shell's own download, from
// its thread) waits on that dialog: one dialog, and the login typed there
// answers every waiter, the page's request that opened it among them.
TEST(ServerLogins, ASecondAskJoinsTheDialogShownAndTheLoginTypedAnswersEveryWaiter) {
    const std::string TYPED = "Basic dXM6cmlnaHQ=";  // us:right
    testing_support::TestServer proxy{[&](const testing_support::Request& request, testing_support::Reply& reply) {
        if (request.header("proxy-authorization") != TYPED) return ask_for_proxy_login(reply);
        reply.send_answer(200, "<title>through the proxy</title>", {{"Content-Type", "text/html"}});
    }};
    ProxiedView through(proxy.origin());
    through.load("http://platform.test/page");
    ASSERT_TRUE(pump_until([&] { return through.shows_login_dialog(); }));

    AsksReachingTheDialog asks;
    g_autoptr(GCancellable) stop = g_cancellable_new();
    auto download = std::async(std::launch::async, [port = proxy.port(), stop] {
        return ask_user_for_proxy_login({.host = "127.0.0.1", .port = port}, stop);
    });
    // However the test ends, the download stops waiting first.
    std::shared_ptr<void> ending(nullptr, [stop](void*) { g_cancellable_cancel(stop); });
    ASSERT_TRUE(pump_until([&] { return asks.reached() == 1; }));
    EXPECT_EQ(login_dialogs_shown(), 1u) << "the download waits on the dialog shown";

    through.type_login("us", "right");
    EXPECT_TRUE(pump_until([&] { return through.title() == "through the proxy"; }))
        << "the page's request, the dialog's first waiter, was answered: " << carrying(proxy.requests(), TYPED)
        << " requests gave the login typed";
    ASSERT_TRUE(pump_until([&] { return download.wait_for(0s) == std::future_status::ready; }))
        << "the download was answered";
    EXPECT_EQ(download.get(), (ProxyLogin{"us", "right"}));
    EXPECT_EQ(login_dialogs_shown(), 0u);
}

// An answer that never ends is read no further than the limit: the viewer says
// so, closes the connection, and the memory of the program and of its web
// processes grows by no more than a small multiple of what it read.
TEST_F(ViewerOfABadEngine, ReadsAnAnswerThatNeverEndsNoFurtherThan64MiB) {
    EXPECT_EQ(desktop::VIEWER_MAX_BYTES, size_t{64} * 1024 * 1024);
    constexpr size_t LIMIT = size_t{64} << 20;
    ASSERT_TRUE(evaluate(main_window(), "0").ok()) << "the main page has loaded";
    BadEngine engine(BadEngine::How::Endless);
    const size_t before = memory_in_use();
    size_t most = before;
    CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url("fig_endless")}});
    ASSERT_TRUE(outcome.resolved) << outcome.value;
    auto viewer = *app().find_window(viewer_labels().at(0));
    const std::string line = shown(
        viewer,
        [&] {
            most = std::max(most, memory_in_use());
            return engine.sent() >= ENDLESS_CAP;
        },
        60s);
    EXPECT_EQ(line, "无法显示这张图：引擎的答复超过 64 MiB，已停止读取");
    EXPECT_TRUE(pump_until([&] { return engine.closed(); })) << "the connection was closed";
    EXPECT_GE(engine.sent(), LIMIT);
    EXPECT_LT(engine.sent(), ENDLESS_CAP);
    EXPECT_LT(most - before, 4 * LIMIT) << "grew from " << (before >> 20) << " MiB to " << (most >> 20) << " MiB";
}

// An engine that stops sending is given up once nothing has come for the
// viewer's quiet limit (20 s; these tests ask for 1 s), and the connection
// is closed. One that keeps sending, however slowly, is waited for.
TEST_F(ViewerOfABadEngine, GivesUpOnAnEngineOnlyWhenNothingComesForItsQuietLimit) {
    EXPECT_EQ(desktop::VIEWER_QUIET_LIMIT, std::chrono::seconds(20));
    EXPECT_EQ(desktop::ViewerSpec{}.quiet_limit, std::chrono::seconds(20));
    EXPECT_EQ(desktop::ViewerSpec{}.max_bytes, desktop::VIEWER_MAX_BYTES);
    main_window();
    struct Case {
        BadEngine::How how;
        std::string shows;
        bool gives_up;
    };
    for (const Case& c : {Case{BadEngine::How::Silent, "无法显示这张图：引擎 1 秒没有答复，已停止等待", true},
                          Case{BadEngine::How::Stalls, "无法显示这张图：引擎 1 秒没有答复，已停止等待", true},
                          Case{BadEngine::How::Trickles, "figure 1x1", false}}) {
        BadEngine engine(c.how);
        const auto opened = std::chrono::steady_clock::now();
        auto viewer = app().show_viewer({.url = figure_url("fig_slow"), .title = "原图", .owner = std::string(MAIN_LABEL),
                                         .quiet_limit = QUIET_LIMIT});
        ASSERT_TRUE(viewer.ok()) << viewer.error();
        EXPECT_EQ(shown(*viewer), c.shows) << c.shows;
        const auto took = std::chrono::steady_clock::now() - opened;
        if (c.gives_up) {
            EXPECT_GE(took, QUIET_LIMIT) << c.shows;
            EXPECT_LT(took, QUIET_LIMIT + 4s) << c.shows;
            EXPECT_TRUE(pump_until([&] { return engine.closed(); })) << c.shows << ": the connection was closed";
        } else {
            EXPECT_GT(took, 3 * TRICKLE_PAUSE) << "the figure came in pieces";
        }
        viewer->close();
        ASSERT_TRUE(wait_closed(viewer->label()));
    }
}

}  // namespace
}  // namespace corvanta::gui
