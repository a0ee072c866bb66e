// An engine that answers badly: no window asks the user to log in to it, and
// the viewer neither waits for it nor reads from it without end.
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
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../support/http_test_server.hpp"
#include "desktop/network.hpp"
#include "engine/engine.hpp"
#include "lib/main_window.hpp"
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

// A proxy that asks for a login is not a server: the user may answer it.
TEST(ServerLogins, AProxysOwnLoginStillShowsWebKitsDialog) {
    BadEngine proxy(BadEngine::How::ProxyChallenge);
    // A view of our own whose every request goes through the stand-in, as through a proxy.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_context_get_default()));
    g_object_ref_sink(view);
    desktop::network::refuse_server_logins(view);
    const std::string through = "http://127.0.0.1:" + std::to_string(app().state<Engine>()->port);
    g_autoptr(WebKitNetworkProxySettings) settings = webkit_network_proxy_settings_new(through.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "http://platform.test/page");
    const auto dialog = [&] {
        bool found = false;
        gtk_container_forall(GTK_CONTAINER(view), find_login_dialog, &found);
        return found;
    };
    EXPECT_TRUE(pump_until(dialog));
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://platform.test/page HTTP/1.1")) << proxy.requests()[0];
    gtk_widget_destroy(window);
    g_object_unref(view);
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
