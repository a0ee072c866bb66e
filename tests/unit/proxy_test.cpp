#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../support/loopback_cases.hpp"
#include "util/proxy.hpp"

namespace corvanta {
namespace {

// Every spelling of a host that reaches this machine, and only those; the web
// views' proxy settings are held to the same table (tests/gui/web_view_test.cpp).
TEST(LoopbackHost, EverySpellingOfThisMachineAndNoOtherHostIsLoopback) {
    for (const auto& c : testing_support::loopback_host_cases()) {
        EXPECT_EQ(is_loopback_host(c.host), c.this_machine) << c.host;
        // In an address an IPv6 host stands in brackets.
        const bool fits_an_address = !c.host.empty() && (c.host.front() == '[' || c.host.find(':') == std::string::npos);
        if (fits_an_address) {
            EXPECT_EQ(is_loopback_url("http://" + c.host + ":8443/x"), c.this_machine) << c.host;
        }
    }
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

}  // namespace
}  // namespace corvanta
