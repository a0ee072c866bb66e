// How our web views are set up: where they may navigate, how they draw, and
// what they keep on disk.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../support/loopback_cases.hpp"
#include "engine/engine.hpp"
#include "gui_support.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"
#include "util/proxy.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class WebView : public WindowsTest {};

TEST_F(WebView, TopLevelNavigationStaysOnOurOwnPages) {
    auto window = main_window();
    const std::string home = std::string(APP_ORIGIN) + "/index.html";
    for (std::string target : {"about:blank", "about:srcdoc", "about:blank#x", "data:text/html,<p>x</p>"}) {
        ASSERT_TRUE(evaluate(window, "location.href = " + json(target).dump() + "; 0").ok()) << target;
        pump_until([] { return false; }, std::chrono::milliseconds(400));
        auto state = evaluate(window, "[location.href, typeof window.__TRENQ__]");
        ASSERT_TRUE(state.ok()) << target;
        EXPECT_EQ(json::parse(*state), json::array({home, "object"})) << target;
    }
}

// The home screen and everything after it are a script of their own, loaded
// once a user is signed in: through our scheme and under our page's policy.
TEST_F(WebView, ScreensBehindTheSignInLoadOnceSignedIn) {
    auto window = main_window();
    auto text_of = [&](const std::string& selector) {
        auto value = evaluate(window, "document.querySelector(" + json(selector).dump() + ")?.textContent ?? ''");
        return value.ok() ? json::parse(*value).get<std::string>() : std::string();
    };
    ASSERT_TRUE(pump_until([&] { return text_of(".modal h2") == "登录 Quillmoor"; })) << "the sign-in screen";
    // The rules of the stylesheet that comes with the screens, once it has loaded.
    auto screen_rules = [&] {
        auto value = evaluate(window, "[...document.styleSheets].filter((s) => (s.href ?? '').includes("
                                      "'/assets/SignedInScreens-')).reduce((n, s) => n + s.cssRules.length, 0)");
        return value.ok() ? json::parse(*value).get<int>() : -1;
    };
    EXPECT_EQ(screen_rules(), 0) << "nothing behind the sign-in is loaded before it";

    const std::string sign_in = "localStorage.setItem('velde.token', 'tok');"
                                "localStorage.setItem('velde.user', JSON.stringify({ email: 'lin@example.com' }));"
                                "location.reload(); 0";
    ASSERT_TRUE(evaluate(window, sign_in).ok());
    EXPECT_TRUE(pump_until([&] { return text_of("h1") == "我的项目"; })) << "the home screen";
    EXPECT_GT(screen_rules(), 100) << "the screens' stylesheet";
    ASSERT_TRUE(evaluate(window, "localStorage.clear(); 0").ok());
}

TEST_F(WebView, DrawsWithoutHardwareAccelerationUnlessAskedFor) {
    auto window = main_window();
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app().native_window(window.label()))));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    struct Case {
        std::optional<std::string> value;
        bool wanted;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"1", true}, {"true", true}, {"yes", true},
                                           {"0", false}, {"", false}, {"TRUE", false}, {"on", false}}) {
        auto env = [&](const char* name) {
            return std::string(name) == "CORVANTA_HARDWARE_ACCELERATION" ? c.value : std::nullopt;
        };
        EXPECT_EQ(desktop::hardware_acceleration_wanted(env), c.wanted) << c.value.value_or("(absent)");
    }
}

// A stand-in engine endpoint whose answers invite every cache to keep them.
void answer_cacheable(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Cache-Control", "public, max-age=86400, immutable");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
    g_autoptr(GUri) uri = g_uri_ref(soup_server_message_get_uri(message));
    const std::string body = std::string("answer for ") + g_uri_get_query(uri);
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
}

TEST_F(WebView, EngineAnswersStayOutOfTheDiskCache) {
    g_autoptr(SoupServer) server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, "/local", answer_cacheable, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) << error->message;
    GSList* uris = soup_server_get_uris(server);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    auto window = main_window();
    const std::string token = app().state<Engine>()->token;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/local/projects/p/artifacts/";
    const std::string script = "window.__fetched = null; Promise.all(['a', 'b', 'a'].map((name) => fetch(" +
                               json(base).dump() + " + name + '?boot_token=' + " + json(token).dump() +
                               ").then((r) => r.text()))).then((t) => { window.__fetched = t; }); 0";
    ASSERT_TRUE(evaluate(window, script).ok());
    json fetched;
    ASSERT_TRUE(pump_until([&] {
        auto value = evaluate(window, "window.__fetched");
        if (value.ok()) fetched = json::parse(*value);
        return fetched.is_array();
    })) << "the page fetched the answers";
    EXPECT_EQ(fetched[0], "answer for boot_token=" + token);
    // The disk cache writes in the background: give it time to do so.
    pump_until([] { return false; }, std::chrono::milliseconds(2500));

    std::vector<std::string> holding;
    const fs::path data = fs::path(desktop::web_data_dir());
    std::error_code walk;
    for (fs::recursive_directory_iterator it(data, walk), end; !walk && it != end; it.increment(walk))
        if (it->is_regular_file() && read_file(it->path()).find(token) != std::string::npos) holding.push_back(it->path());
    EXPECT_EQ(holding, std::vector<std::string>{}) << "under " << data;
}

// The views' proxy settings keep every host of this machine direct, and only
// those: the list the views are given, asked as WebKit's network layer asks
// it (a GSimpleProxyResolver of that list), about each host as the page's own
// URL parser writes it, over the table the shell's own rule is held to.
TEST_F(WebView, TheViewsProxySettingsKeepExactlyThisMachineDirect) {
    auto window = main_window();
    const char* ignored[corvanta::LOOPBACK_HOSTS.size() + 1] = {};
    std::copy(corvanta::LOOPBACK_HOSTS.begin(), corvanta::LOOPBACK_HOSTS.end(), ignored);
    g_autoptr(GProxyResolver) views = g_simple_proxy_resolver_new("http://127.0.0.1:9", const_cast<gchar**>(ignored));
    for (const auto& c : testing_support::loopback_host_cases()) {
        // An empty or bare IPv6 host is no host of an address.
        if (c.host.empty() || (c.host.front() != '[' && c.host.find(':') != std::string::npos)) continue;
        auto written = evaluate(window, "new URL(" + json("https://" + c.host + ":8443/x").dump() + ").hostname");
        ASSERT_TRUE(written.ok()) << c.host << ": " << written.error();
        const std::string host = json::parse(*written).get<std::string>();
        g_auto(GStrv) proxies =
            g_proxy_resolver_lookup(views, ("https://" + host + ":8443/x").c_str(), nullptr, nullptr);
        ASSERT_NE(proxies, nullptr) << host;
        EXPECT_EQ(std::string(proxies[0]), c.this_machine ? "direct://" : "http://127.0.0.1:9")
            << c.host << " (written " << host << ")";
    }
}

}  // namespace
}  // namespace corvanta::gui
