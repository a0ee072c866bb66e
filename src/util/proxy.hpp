#pragma once
// The one rule for proxies: requests to this machine (the engine, and a
// development run's stand-ins) go direct whatever the environment or the
// desktop says, so that row-level data and the boot token never reach a
// proxy; requests to any other host follow the user's proxy settings, since
// an institution's proxy is often the only way out.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/env.hpp"
#include "util/result.hpp"

typedef struct _GCancellable GCancellable;
typedef struct _GProxyResolver GProxyResolver;

namespace corvanta {

// Hosts that reach this machine, in the form of the ignore lists of GLib's
// and WebKit's proxy settings: a name (which covers every name under it, in
// any case), an address, a range of addresses. Those lists know an address
// only in its usual form; WebKit writes every host in that form before it
// asks them ("127.1" as "127.0.0.1", "[::ffff:127.0.0.1]" as
// "[::ffff:7f00:1]"), so for the web views this list is the whole rule.
inline constexpr std::array<const char*, 8> LOOPBACK_HOSTS = {
    "localhost", "localhost.", "127.0.0.0/8", "0.0.0.0", "::1", "::", "::ffff:127.0.0.0/104", "::ffff:0.0.0.0"};

// The same hosts in every form an address may give them: "localhost" and
// every name under it (any case, with or without a final dot), 127.0.0.0/8
// and 0.0.0.0 in any form the system's resolver reads as an IPv4 address
// ("127.1", "2130706433"), ::1, :: and those IPv4 addresses in IPv6 form
// (with or without brackets).
bool is_loopback_host(std::string_view host);

// Whether the address's host is a loopback host; false for an address that
// does not parse.
bool is_loopback_url(std::string_view url);

// A proxy resolver that answers "direct://" for loopback addresses and asks
// the system's resolver (proxy variables, desktop settings, PAC) for any
// other. Where the system names no proxy, all_proxy (or ALL_PROXY) names it
// for every scheme the environment names none for (the system reads
// http_proxy for every scheme and https_proxy for https, but not all_proxy),
// unless no_proxy (or NO_PROXY) names the host. A login in a proxy's address
// ("http://user:secret@proxy:3128") is kept out of the address it answers
// and given when that proxy asks for it (proxy_login below): with the login
// in the address, libsoup answers the proxy's challenge by tunnelling to the
// proxy's own address. A new reference.
GProxyResolver* new_loopback_direct_resolver();

// Makes the resolver above the one g_proxy_resolver_get_default() gives in
// this process, so that a GIO client given no resolver of its own (WebKit's
// remote inspector, through which automation drives the windows, among them)
// follows the same rule; it asks the implementation that GIO would have
// chosen otherwise. Call before anything asks for the default resolver.
void make_loopback_direct_the_default_resolver();

// This machine in a no_proxy variable, in the forms of each of its readers:
// Python's HTTP clients (the engine's) compare names and plain addresses;
// libproxy (GIO's default resolver in WebKit's processes) reads a range, and
// an IPv6 address only in brackets.
inline constexpr std::array<const char*, 5> LOOPBACK_NO_PROXY = {"127.0.0.1", "localhost", "::1", "127.0.0.0/8",
                                                                 "[::1]"};

// Where `env` holds a proxy variable of either case (http_proxy, https_proxy,
// all_proxy, HTTP_PROXY, ...), both no_proxy variables ("no_proxy",
// "NO_PROXY"), with values that name this machine: a program may read either
// case first (Python's HTTP clients read the lower one), so each holds every
// entry the user named in either, its own first and in their places, then
// those of this machine that are missing. A "*" alone in either, which
// already names every host, makes both "*". Variables that need no change
// are left out.
std::vector<std::pair<std::string, std::string>> no_proxy_with_loopback(const EnvLookup& env);

struct ProxyLogin {
    std::string user;
    std::string password;
    bool operator==(const ProxyLogin&) const = default;
};

// The login to give the proxy at `host`:`port` when it asks: the one the
// user typed for it this session, else the one the system's settings name for
// it (once a resolver above has answered with that proxy); never one that
// this proxy refused. Held in memory only, never written anywhere.
std::optional<ProxyLogin> proxy_login(std::string_view host, int port);

// The login the user typed when the proxy asked: from now on it wins over
// the settings' one. Typed again after a refusal, it is offered again.
void keep_typed_proxy_login(std::string_view host, int port, ProxyLogin login);

// The proxy refused `login`: proxy_login never offers it again.
void note_refused_proxy_login(std::string_view host, int port, const ProxyLogin& login);

// The login to answer the challenge of the proxy at `host`:`port` with, for
// every client of the shell alike: `refused`, the login the proxy was just
// given when it asks again, is noted as refused first, so that no client
// gives it again. nullopt: there is none left, and the user must answer.
std::optional<ProxyLogin> login_for_challenge(std::string_view host, int port,
                                              const std::optional<ProxyLogin>& refused);

// What the user is asked when a proxy wants a login: the proxy, the text of
// its challenge (its realm, which tells the user which account is meant), and
// the user name of the login the proxy has just refused, if it refused one.
struct ProxyLoginQuestion {
    std::string host;
    int port = 0;
    std::string realm;
    std::optional<std::string> refused_user;
};

// How the user is asked for a proxy's login: set once at start-up by whoever
// can show a dialog (the wiring hands this to the desktop's windows). It must
// call `answer` once, on any thread, with the login the user typed (kept by
// then as the typed one, keep_typed_proxy_login) or nullopt when the user
// cancelled; a later call for the same proxy may share the dialog under way.
using ProxyLoginAnswer = std::function<void(std::optional<ProxyLogin>)>;
using ProxyLoginAsker = std::function<void(const ProxyLoginQuestion& question, ProxyLoginAnswer answer)>;
void set_proxy_login_asker(ProxyLoginAsker asker);

// The asker set above (empty while none is): for a test build that wraps it.
ProxyLoginAsker proxy_login_asker();

// For a client of the shell whose proxy asked for a login and has none left
// (login_for_challenge gave nullopt): asks the user through the asker above
// and waits for the answer. nullopt when the user cancelled, when `cancel`
// (may be null) is cancelled first, or when nobody can ask (no asker). Never
// call it on the thread that shows the dialog.
std::optional<ProxyLogin> ask_user_for_proxy_login(const ProxyLoginQuestion& question, GCancellable* cancel);

// The proxy through which the system's settings reach an address: the
// proxy's own address ("http://proxy:3128", "socks5://…"; its login, if any,
// left to proxy_login), or nothing for a direct connection. Where the settings name several, the first, which they
// prefer.
using ProxyAnswer = Result<std::optional<std::string>>;

// Asks the rule above about `url` without waiting: `answered` runs later, on
// the calling thread's main context (settings may name a PAC script that
// takes a while to fetch).
void ask_proxy_for(const std::string& url, std::function<void(ProxyAnswer)> answered);

}  // namespace corvanta
