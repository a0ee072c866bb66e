#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../support/loopback_cases.hpp"
#include "util/proxy.hpp"

namespace corvanta {

// How a failing check shows a login.
void PrintTo(const ProxyLogin& login, std::ostream* out) { *out << login.user << ":" << login.password; }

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

// Makes the rule the default resolver of this process, then ends it with
// status 0 when every client that asks the default gets the rule's answers.
[[noreturn]] void make_the_rule_the_default_and_ask_it() {
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("no_proxy", "", 1);
    make_loopback_direct_the_default_resolver();
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    const std::vector<std::string> direct = {"direct://"};
    const std::vector<std::string> proxy = {"http://127.0.0.1:9"};
    bool as_the_rule = true;
    for (const char* url : {"none://127.0.0.1:4321", "none://[::1]:4321", "http://localhost:1/"})
        as_the_rule = as_the_rule && strings(g_proxy_resolver_lookup(resolver, url, nullptr, nullptr)) == direct;
    for (const char* url : {"none://platform.test:443", "https://platform.test/api"})
        as_the_rule = as_the_rule && strings(g_proxy_resolver_lookup(resolver, url, nullptr, nullptr)) == proxy;
    std::exit(as_the_rule ? 0 : 1);
}

// Made the default resolver of the process, the rule holds for every GIO
// client that is given no resolver of its own (a GSocketClient asks about
// "none://HOST:PORT"), and any other address still gets the system's proxy.
// In a process of its own: GIO chooses the default resolver once.
TEST(LoopbackDirectResolver, MadeTheDefaultItAnswersForEveryClientOfTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(make_the_rule_the_default_and_ask_it(), testing::ExitedWithCode(0), "");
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

// The proxy variables, each in both cases, as one test sets them: the rest unset.
void set_proxy_variables(const std::map<std::string, std::string>& variables) {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> asked(const std::string& url) {
    std::optional<ProxyAnswer> answer;
    ask_proxy_for(url, [&](ProxyAnswer given) { answer.emplace(std::move(given)); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    if (!answer->ok()) return "error: " + answer->error();
    return answer->value().value_or("direct");
}

// all_proxy names the proxy for every scheme the environment names none for,
// and no_proxy holds for it as for the others: for an https and an http
// address, asked without waiting (the web views, the downloads) and at once.
TEST(AskProxyFor, AllProxyServesEverySchemeWithoutAVariableOfItsOwn) {
    const std::string all = "http://127.0.0.1:7", http = "http://127.0.0.1:8", https = "http://127.0.0.1:9";
    struct Case {
        std::map<std::string, std::string> variables;
        std::string for_https;
        std::string for_http;
    };
    const std::vector<Case> cases = {
        {{}, "direct", "direct"},
        {{{"all_proxy", all}}, all, all},
        {{{"ALL_PROXY", all}}, all, all},
        {{{"all_proxy", "socks5://127.0.0.1:6"}}, "socks5://127.0.0.1:6", "socks5://127.0.0.1:6"},
        // A login stays out of the address, as in the others.
        {{{"all_proxy", "http://us:cret@127.0.0.1:7"}}, all, all},
        // http_proxy is the system's proxy for every scheme without its own.
        {{{"all_proxy", all}, {"http_proxy", http}}, http, http},
        {{{"ALL_PROXY", all}, {"HTTP_PROXY", http}}, http, http},
        {{{"all_proxy", all}, {"https_proxy", https}}, https, all},
        {{{"all_proxy", all}, {"HTTPS_PROXY", https}}, https, all},
        {{{"all_proxy", all}, {"http_proxy", http}, {"https_proxy", https}}, https, http},
        {{{"all_proxy", ""}, {"ALL_PROXY", all}}, all, all},
        // no_proxy, in either case, for the host or a domain above it.
        {{{"all_proxy", all}, {"no_proxy", "platform.test"}}, "direct", "direct"},
        {{{"all_proxy", all}, {"NO_PROXY", "other.test, .test"}}, "direct", "direct"},
        {{{"all_proxy", all}, {"https_proxy", https}, {"no_proxy", "platform.test"}}, "direct", "direct"},
        {{{"all_proxy", all}, {"no_proxy", "other.test,platform.test.example"}}, all, all},
    };
    g_autoptr(GProxyResolver) resolver = new_loopback_direct_resolver();
    for (const auto& c : cases) {
        set_proxy_variables(c.variables);
        std::string named;
        for (const auto& [name, value] : c.variables) named += name + "=" + value + " ";
        EXPECT_EQ(asked("https://platform.test/api"), c.for_https) << named;
        EXPECT_EQ(asked("http://platform.test/api"), c.for_http) << named;
        const auto at_once = strings(g_proxy_resolver_lookup(resolver, "https://platform.test/api", nullptr, nullptr));
        EXPECT_EQ(at_once, std::vector<std::string>{c.for_https == "direct" ? "direct://" : c.for_https}) << named;
        // This machine stays direct whatever they say.
        EXPECT_EQ(asked("http://127.0.0.1:8790/api"), "direct") << named;
    }
    set_proxy_variables({});
}

// An address in no_proxy holds for all_proxy in every form the variable may
// give it: bare, in brackets (as libproxy reads it, and as the shell adds
// this machine), with a port or as a range.
TEST(AskProxyFor, AllProxyKeepsToEveryFormOfAnAddressInNoProxy) {
    const std::string all = "http://127.0.0.1:7";
    struct Case {
        std::string no_proxy;
        std::string url;
        std::string proxy;
    };
    const std::vector<Case> cases = {
        {"fe80::1", "http://[fe80::1]:8080/x", "direct"},
        {"[fe80::1]", "http://[fe80::1]:8080/x", "direct"},
        {"[fe80::1]", "http://[fe80::2]:8080/x", all},
        {"[FE80::1]", "https://[fe80::1]/x", "direct"},
        {"[fe80::1]:8080", "http://[fe80::1]:8080/x", "direct"},
        {"[fe80::1]:8080", "http://[fe80::1]:9090/x", all},
        {"[fe80::]/64", "http://[fe80::2]/x", "direct"},
        {"[2001:db8::]/64", "http://[fe80::2]/x", all},
        {"corp.example, [fe80::1] ,other.example", "http://[fe80::1]/x", "direct"},
        {"corp.example, [fe80::1] ,other.example", "http://other.example/x", "direct"},
        // "*" names every host, although GIO's ignore lists have no such entry.
        {"*", "https://platform.test/api", "direct"},
        {" * ", "http://[fe80::1]/x", "direct"},
    };
    for (const auto& c : cases) {
        set_proxy_variables({{"all_proxy", all}, {"no_proxy", c.no_proxy}});
        EXPECT_EQ(asked(c.url), c.proxy) << "no_proxy=" << c.no_proxy << " " << c.url;
    }
    set_proxy_variables({});
}

// Sets all_proxy and the no_proxy variables as the shell does at start, asks
// the rule about the platform, and ends with status 0 when all_proxy answers.
[[noreturn]] void ask_with_the_shells_own_no_proxy() {
    set_proxy_variables({{"all_proxy", "http://127.0.0.1:7"}});
    for (const auto& [name, value] : no_proxy_with_loopback(process_env)) setenv(name.c_str(), value.c_str(), 1);
    std::exit(asked("https://platform.test/api") == "http://127.0.0.1:7" ? 0 : 1);
}

// A standard error that holds no `part`.
class Lacks : public testing::MatcherInterface<const std::string&> {
public:
    explicit Lacks(std::string part) : part_(std::move(part)) {}
    bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override {
        return text.find(part_) == std::string::npos;
    }
    void DescribeTo(std::ostream* out) const override { *out << "holds no \"" << part_ << "\""; }

private:
    std::string part_;
};

// The no_proxy that the shell gives itself, this machine in every reader's
// forms, holds nothing that GIO's ignore list cannot read: a start with
// all_proxy set warns about nothing. In a process of its own, whose standard
// error is read.
TEST(AskProxyFor, TheShellsOwnNoProxyGivesGioNothingItCannotRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ask_with_the_shells_own_no_proxy(), testing::ExitedWithCode(0),
                testing::MakeMatcher(new Lacks("GLib-GIO-WARNING")));
}

// The login of a proxy's address is filed under the proxy's host and port,
// and under the port of the proxy's scheme where the address names none
// (http 80, https 443): the proxy that asks is known by its host and port.
TEST(ProxyLogins, TheLoginOfAProxysAddressIsFiledUnderItsPort) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::string host;
        int port;
    };
    const std::vector<Case> cases = {
        {{{"https_proxy", "http://us:pw@127.0.0.21:3128"}}, "127.0.0.21", 3128},
        {{{"https_proxy", "http://us:pw@127.0.0.22"}}, "127.0.0.22", 80},
        {{{"https_proxy", "https://us:pw@127.0.0.23"}}, "127.0.0.23", 443},
        {{{"all_proxy", "https://us:pw@127.0.0.24"}}, "127.0.0.24", 443},
        {{{"all_proxy", "https://us:pw@127.0.0.25:8443"}}, "127.0.0.25", 8443},
    };
    for (const auto& c : cases) {
        set_proxy_variables(c.variables);
        asked("https://platform.test/api");
        const std::string named = c.variables.begin()->first + "=" + c.variables.begin()->second;
        EXPECT_EQ(proxy_login(c.host, c.port), (ProxyLogin{"us", "pw"})) << named;
        for (const int other : {80, 443, 3128, 8443}) {
            if (other == c.port) continue;
            EXPECT_EQ(proxy_login(c.host, other), std::nullopt) << named << " port " << other;
        }
    }
    set_proxy_variables({});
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

// A client of a worker thread that has no login left waits for the user's
// answer, which comes from another thread; a job stopped meanwhile stops the
// wait, and without anyone to ask there is no answer.
TEST(ProxyLogins, AskingTheUserWaitsForTheAnswerUnlessTheJobStops) {
    const ProxyLogin typed{"us", "right"};
    struct Case {
        std::string name;
        bool asker;
        bool answers;  // the user answers (else the job is stopped while the dialog shows)
        std::optional<ProxyLogin> got;
    };
    const std::vector<Case> cases = {
        {"the user types a login", true, true, typed},
        {"the job stops while the dialog shows", true, false, std::nullopt},
        {"nobody to ask", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_autoptr(GCancellable) job = g_cancellable_new();
        std::vector<std::string> asked;
        std::thread user;
        if (c.asker)
            set_proxy_login_asker([&](const ProxyLoginQuestion& question, ProxyLoginAnswer answer) {
                asked.push_back(question.host + ":" + std::to_string(question.port));
                user = std::thread([&, answer] {
                    if (c.answers) return answer(typed);
                    g_cancellable_cancel(job);
                });
            });
        EXPECT_EQ(ask_user_for_proxy_login({.host = "127.0.0.1", .port = 7}, job), c.got);
        if (user.joinable()) user.join();
        set_proxy_login_asker(nullptr);
        EXPECT_EQ(asked, c.asker ? std::vector<std::string>{"127.0.0.1:7"} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace corvanta
