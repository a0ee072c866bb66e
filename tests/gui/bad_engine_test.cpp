// An engine that answers badly: no window asks the user to log in to it.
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
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/engine.hpp"
#include "lib/main_window.hpp"
#include "gui_support.hpp"
#include "viewer_support.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

// Stands in for the engine on its port, answering every request as `how`
// says, from threads of its own: it keeps answering whatever the test's loop
// waits for. It notes each request's head, and whether the other side closed
// a connection it was answering.
class BadEngine {
public:
    enum class How {
        Challenge,       // 401 with a Basic challenge
        ProxyChallenge,  // 407 with a Basic challenge, as a proxy that wants a login answers
    };

    explicit BadEngine(How how) : how_(how) {
        // Close-on-exec, every descriptor: the web processes started meanwhile must not hold them.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(app().state<Engine>()->port);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0)
            ADD_FAILURE() << "the engine's port is taken";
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

    bool send_all(int client, std::string_view bytes) {
        while (!bytes.empty()) {
            if (!wait_for(client, POLLOUT)) return false;
            const ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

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
                const bool proxy = how_ == How::ProxyChallenge;
                const std::string refusal = proxy ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                    "Proxy-Authenticate: Basic realm=\"institution\"\r\n"
                                                  : "HTTP/1.1 401 Unauthorized\r\n"
                                                    "WWW-Authenticate: Basic realm=\"engine\"\r\n"
                                                    "Access-Control-Allow-Origin: corvanta://app\r\n";
                if (!send_all(client, refusal + "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\nrefused")) return;
            }
        }
    }

    How how_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // changed by the acceptor only, until it has ended
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Whether WebKit shows its login dialog over the page of the window.
bool shows_login_dialog(const std::string& label) {
    auto* view = gtk_bin_get_child(GTK_BIN(app().native_window(label)));
    bool found = false;
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer data) {
            if (g_str_equal(G_OBJECT_TYPE_NAME(child), "WebKitAuthenticationDialog")) *static_cast<bool*>(data) = true;
        },
        &found);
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
TEST_F(ViewerOfABadEngine, AProxysOwnLoginStillShowsWebKitsDialog) {
    BadEngine proxy(BadEngine::How::ProxyChallenge);
    main_window();
    auto viewer = app().show_viewer({.url = figure_url("fig_proxied"), .title = "原图", .owner = std::string(MAIN_LABEL)});
    ASSERT_TRUE(viewer.ok()) << viewer.error();
    // Before its page asks for the figure: every request of this viewer goes
    // through the stand-in, as to a proxy.
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app().native_window(viewer->label()))));
    const std::string through = "http://127.0.0.1:" + std::to_string(app().state<Engine>()->port);
    g_autoptr(WebKitNetworkProxySettings) settings = webkit_network_proxy_settings_new(through.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    EXPECT_TRUE(pump_until([&] { return shows_login_dialog(viewer->label()); }));
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + figure_url("fig_proxied") + " HTTP/1.1")) << proxy.requests()[0];
}

}  // namespace
}  // namespace corvanta::gui
