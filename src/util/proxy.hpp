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

#include "util/result.hpp"

typedef struct _GProxyResolver GProxyResolver;

namespace corvanta {

// Hosts that name this machine, in the form of the ignore lists of GLib's
// and WebKit's proxy settings: a name, an IPv4 range, an IPv6 address.
inline constexpr std::array<const char*, 3> LOOPBACK_HOSTS = {"localhost", "127.0.0.0/8", "::1"};

// "localhost" (any case, with or without a final dot), 127.0.0.0/8, ::1
// (with or without brackets) and ::ffff:127.x.x.x.
bool is_loopback_host(std::string_view host);

// Whether the address's host is a loopback host; false for an address that
// does not parse.
bool is_loopback_url(std::string_view url);

// A proxy resolver that answers "direct://" for loopback addresses and asks
// the system's default resolver (proxy variables, desktop settings, PAC) for
// any other. A login in a proxy's address ("http://user:secret@proxy:3128")
// is kept out of the address it answers and given when that proxy asks for
// it (proxy_login below): with the login in the address, libsoup answers the
// proxy's challenge by tunnelling to the proxy's own address. A new reference.
GProxyResolver* new_loopback_direct_resolver();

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
