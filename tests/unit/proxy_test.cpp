#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "util/proxy.hpp"

namespace corvanta {

// How a failing check shows a login.
void PrintTo(const ProxyLogin& login, std::ostream* out) { *out << login.user << ":" << login.password; }

namespace {

TEST(LoopbackHost, OnlyNamesAndAddressesOfThisMachineAreLoopback) {
    struct Case {
        std::string host;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"localhost", true},      {"LocalHost", true},        {"localhost.", true},
        {"127.0.0.1", true},      {"127.255.3.4", true},      {"::1", true},
        {"[::1]", true},          {"0:0:0:0:0:0:0:1", true},  {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false},     {"10.0.0.1", false},        {"0.0.0.0", false},
        {"::", false},            {"::ffff:10.0.0.1", false}, {"localhost.example.com", false},
        {"127.0.0.1.nip.io", false}, {"", false},             {"platform.test", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(LoopbackHost, UrlsAreJudgedByTheirHost) {
    EXPECT_TRUE(is_loopback_url("http://127.0.0.1:5320/local/health"));
    EXPECT_TRUE(is_loopback_url("http://[::1]:8080/x?y=1"));
    EXPECT_TRUE(is_loopback_url("https://localhost/api"));
    EXPECT_FALSE(is_loopback_url("https://platform.quillmoor.top/api"));
    EXPECT_FALSE(is_loopback_url("http://127.0.0.1.evil.test/"));
    EXPECT_FALSE(is_loopback_url("not an address"));
}

std::vector<std::string> strings(gchar** proxies) {
    std::vector<std::string> out;
    for (gchar** p = proxies; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
}

// With a proxy in the environment, loopback addresses still go direct and any
// other host goes the way the system's resolver says.
TEST(LoopbackDirectResolver, LoopbackGoesDirectOtherHostsAskTheSystem) {
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("no_proxy", "", 1);
    g_autoptr(GProxyResolver) resolver = new_loopback_direct_resolver();
    for (const char* url : {"http://127.0.0.1:5320/local/health", "http://localhost:1/", "http://[::1]:2/"})
        EXPECT_EQ(strings(g_proxy_resolver_lookup(resolver, url, nullptr, nullptr)),
                  std::vector<std::string>{"direct://"})
            << url;
    const char* other = "http://platform.test/api";
    EXPECT_EQ(strings(g_proxy_resolver_lookup(resolver, other, nullptr, nullptr)),
              strings(g_proxy_resolver_lookup(g_proxy_resolver_get_default(), other, nullptr, nullptr)));

    // The same answers when asked without waiting.
    struct Answer {
        std::vector<std::string> proxies;
        bool done = false;
    } answer;
    g_proxy_resolver_lookup_async(
        resolver, "http://127.0.0.1:7/", nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            a->proxies = strings(g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, nullptr));
            a->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(answer.proxies, std::vector<std::string>{"direct://"});
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

// What the system's settings say for an address, as the web views are told:
// the preferred proxy, or none for a direct connection.
TEST(AskProxyFor, AnswersTheSystemsProxyOrNoneForDirectConnections) {
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://us%40er:se%3Acret@127.0.0.1:8", 1);
    setenv("no_proxy", "direct.test", 1);
    struct Case {
        std::string url;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases = {
        // The login stays out of the address, for the proxy to be given when it asks.
        {"https://platform.test/api", "http://127.0.0.1:8"},
        {"http://platform.test/api", "http://127.0.0.1:9"},
        {"https://direct.test/api", std::nullopt},
        {"http://127.0.0.1:8790/api", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<ProxyAnswer> answer;
        ask_proxy_for(c.url, [&](ProxyAnswer given) { answer.emplace(std::move(given)); });
        while (!answer) g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(answer->ok()) << c.url << ": " << answer->error();
        EXPECT_EQ(**answer, c.proxy) << c.url;
    }
    EXPECT_EQ(proxy_login("127.0.0.1", 8), (ProxyLogin{"us@er", "se:cret"}));
    EXPECT_EQ(proxy_login("127.0.0.1", 9), std::nullopt);

    // A SOCKS proxy asks with no challenge to answer: its login stays.
    setenv("https_proxy", "socks5://us:cret@127.0.0.1:7", 1);
    std::optional<ProxyAnswer> socks;
    ask_proxy_for("https://platform.test/api", [&](ProxyAnswer given) { socks.emplace(std::move(given)); });
    while (!socks) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(socks->ok()) << socks->error();
    EXPECT_EQ(**socks, "socks5://us:cret@127.0.0.1:7");
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("no_proxy");
}

// The login given to a proxy: the one the user typed wins over the one the
// settings name, and one that the proxy refused is not offered again, unless
// the user types it again.
TEST(ProxyLogins, TheTypedLoginWinsAndARefusedOneIsNotOfferedAgain) {
    setenv("http_proxy", "http://named:secret@127.0.0.1:5", 1);
    setenv("no_proxy", "", 1);
    const auto ask_the_settings = [] {
        std::optional<ProxyAnswer> answer;
        ask_proxy_for("http://platform.test/api", [&](ProxyAnswer given) { answer.emplace(std::move(given)); });
        while (!answer) g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(answer->ok() ? **answer : std::nullopt, "http://127.0.0.1:5");
    };
    const ProxyLogin named{"named", "secret"}, typed{"typed", "right"};
    struct Step {
        std::string what;
        std::function<void()> act;
        std::optional<ProxyLogin> offered;
    };
    const std::vector<Step> steps = {
        {"the settings' login", ask_the_settings, named},
        {"a login typed by the user", [&] { keep_typed_proxy_login("127.0.0.1", 5, typed); }, typed},
        {"the typed login refused", [&] { note_refused_proxy_login("127.0.0.1", 5, typed); }, named},
        {"the settings' login refused too", [&] { note_refused_proxy_login("127.0.0.1", 5, named); }, std::nullopt},
        {"the settings asked again", ask_the_settings, std::nullopt},
        {"the refused login typed again", [&] { keep_typed_proxy_login("127.0.0.1", 5, typed); }, typed},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(proxy_login("127.0.0.1", 5), step.offered) << step.what;
    }
    EXPECT_EQ(proxy_login("127.0.0.1", 4), std::nullopt) << "another proxy";
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

}  // namespace
}  // namespace corvanta
