#include "util/proxy.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace corvanta {

namespace {

// 127.0.0.0/8, and 0.0.0.0, which a connection takes for this machine too.
bool ipv4_reaches_this_machine(uint32_t address) { return (address >> 24) == 127 || address == 0; }

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::string text(host);
    // Every name under localhost. is this machine's too: systemd-resolved and
    // nss-myhostname answer them with loopback addresses.
    g_autofree gchar* lower = g_ascii_strdown(text.c_str(), -1);
    if (std::string_view name(lower); name == "localhost" || name.ends_with(".localhost")) return true;
    // An IPv4 address in any form the system's resolver reads as one (not
    // a name that merely begins with one: inet_aton stops at a space).
    in_addr ipv4{};
    if (!text.empty() && text.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos &&
        inet_aton(text.c_str(), &ipv4) == 1)
        return ipv4_reaches_this_machine(ntohl(ipv4.s_addr));
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(text.c_str());
    if (address == nullptr || g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return false;
    if (g_inet_address_get_is_loopback(address) || g_inet_address_get_is_any(address)) return true;
    // An IPv4 address in IPv6 form reaches what the IPv4 address reaches.
    const guint8* bytes = g_inet_address_to_bytes(address);
    static constexpr guint8 MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!std::equal(MAPPED, MAPPED + 12, bytes)) return false;
    return ipv4_reaches_this_machine(uint32_t(bytes[12]) << 24 | uint32_t(bytes[13]) << 16 | uint32_t(bytes[14]) << 8 |
                                     bytes[15]);
}

bool is_loopback_url(std::string_view url) {
    const std::string text(url);
    g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    return host != nullptr && is_loopback_host(host);
}

namespace {

constexpr const char* DIRECT = "direct://";

// Our resolver's place among the implementations of GIO's default resolver:
// above all that GIO and glib-networking register (a sandbox's portal, at 90,
// is the highest).
constexpr gint DEFAULT_RESOLVER_PRIORITY = 1000;

gchar** direct_only() {
    gchar** proxies = g_new0(gchar*, 2);
    proxies[0] = g_strdup(DIRECT);
    return proxies;
}

// What is known of one proxy's logins.
struct Logins {
    std::optional<ProxyLogin> named;  // taken out of its address in the settings
    std::optional<ProxyLogin> typed;  // by the user, when it asked
    std::vector<ProxyLogin> refused;
};

// By the proxy's "host:port".
std::mutex logins_lock;
std::map<std::string, Logins> logins;

std::string authority(std::string_view host, int port) { return std::string(host) + ":" + std::to_string(port); }

int port_of(GUri* uri) {
    if (g_uri_get_port(uri) > 0) return g_uri_get_port(uri);
    return g_str_equal(g_uri_get_scheme(uri), "https") ? 443 : 80;
}

// Takes any login out of each HTTP proxy's address, keeping it for
// proxy_login. A SOCKS proxy keeps it: it asks with no challenge to answer.
gchar** without_logins(gchar** proxies) {
    for (gchar** proxy = proxies; proxies != nullptr && *proxy != nullptr; ++proxy) {
        g_autoptr(GUri) uri = g_uri_parse(*proxy, G_URI_FLAGS_HAS_PASSWORD, nullptr);
        if (uri == nullptr || g_uri_get_user(uri) == nullptr || g_uri_get_host(uri) == nullptr) continue;
        if (!g_str_equal(g_uri_get_scheme(uri), "http") && !g_str_equal(g_uri_get_scheme(uri), "https")) continue;
        const char* password = g_uri_get_password(uri);
        {
            std::lock_guard hold(logins_lock);
            logins[authority(g_uri_get_host(uri), port_of(uri))].named = ProxyLogin{g_uri_get_user(uri), password ? password : ""};
        }
        g_autoptr(GUri) bare = g_uri_build(G_URI_FLAGS_NONE, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                                           g_uri_get_port(uri), "", nullptr, nullptr);
        g_free(*proxy);
        *proxy = g_uri_to_string(bare);
    }
    return proxies;
}

}  // namespace

std::optional<ProxyLogin> proxy_login(std::string_view host, int port) {
    std::lock_guard hold(logins_lock);
    auto it = logins.find(authority(host, port));
    if (it == logins.end()) return std::nullopt;
    const Logins& known = it->second;
    for (const auto& login : {known.typed, known.named})
        if (login && std::find(known.refused.begin(), known.refused.end(), *login) == known.refused.end()) return login;
    return std::nullopt;
}

void keep_typed_proxy_login(std::string_view host, int port, ProxyLogin login) {
    std::lock_guard hold(logins_lock);
    Logins& known = logins[authority(host, port)];
    std::erase(known.refused, login);
    known.typed = std::move(login);
}

void note_refused_proxy_login(std::string_view host, int port, const ProxyLogin& login) {
    std::lock_guard hold(logins_lock);
    Logins& known = logins[authority(host, port)];
    if (std::find(known.refused.begin(), known.refused.end(), login) == known.refused.end())
        known.refused.push_back(login);
}

std::optional<ProxyLogin> login_for_challenge(std::string_view host, int port,
                                              const std::optional<ProxyLogin>& refused) {
    if (refused) note_refused_proxy_login(host, port, *refused);
    return proxy_login(host, port);
}

namespace {

std::mutex asker_lock;
ProxyLoginAsker login_asker;

// One wait for the user's answer, shared with the asker, which may answer
// after the waiter has given up.
struct AskedLogin {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::optional<ProxyLogin> login;
};

}  // namespace

void set_proxy_login_asker(ProxyLoginAsker asker) {
    std::lock_guard hold(asker_lock);
    login_asker = std::move(asker);
}

ProxyLoginAsker proxy_login_asker() {
    std::lock_guard hold(asker_lock);
    return login_asker;
}

std::optional<ProxyLogin> ask_user_for_proxy_login(const ProxyLoginQuestion& question, GCancellable* cancel) {
    ProxyLoginAsker asker;
    {
        std::lock_guard hold(asker_lock);
        asker = login_asker;
    }
    if (!asker) return std::nullopt;
    auto asked = std::make_shared<AskedLogin>();
    const auto wake = +[](GCancellable*, gpointer data) {
        auto* asked = static_cast<AskedLogin*>(data);
        std::lock_guard hold(asked->lock);
        asked->answered.notify_all();
    };
    const gulong woken = cancel ? g_cancellable_connect(cancel, G_CALLBACK(wake), asked.get(), nullptr) : 0;
    asker(question, [asked](std::optional<ProxyLogin> login) {
        std::lock_guard hold(asked->lock);
        asked->login = std::move(login);
        asked->done = true;
        asked->answered.notify_all();
    });
    std::optional<ProxyLogin> login;
    {
        std::unique_lock hold(asked->lock);
        asked->answered.wait(hold, [&] { return asked->done || (cancel && g_cancellable_is_cancelled(cancel)); });
        if (asked->done) login = asked->login;
    }
    if (cancel) g_cancellable_disconnect(cancel, woken);
    return login;
}

namespace {

// A variable of the environment, in lower case or else in upper case; an
// empty value names nothing.
std::optional<std::string> proxy_variable(std::string name) {
    for (int upper = 0; upper < 2; ++upper) {
        const char* value = g_getenv(name.c_str());
        if (value != nullptr && *value != '\0') return value;
        for (char& c : name) c = g_ascii_toupper(c);
    }
    return std::nullopt;
}

// A no_proxy entry in the form GIO's ignore list reads: an IPv6 address
// stands there bare, or in brackets only before a port ("[::1]" for
// libproxy, which the shell adds itself, is "::1" to GIO; "[fe80::1]/64" is
// "fe80::1/64").
std::string ignore_host_for_gio(std::string_view entry) {
    if (!entry.starts_with('[')) return std::string(entry);
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::string(entry);
    const std::string_view after = entry.substr(close + 1);
    if (after.starts_with(':')) return std::string(entry);
    return std::string(entry.substr(1, close - 1)) + std::string(after);
}

// The proxy that all_proxy names for `uri`, unless no_proxy names its host;
// nullptr where the environment names the scheme a proxy of its own, which
// the system has read (http_proxy stands for every scheme that has none).
gchar** all_proxy_answer(const char* uri) {
    const auto all = proxy_variable("all_proxy");
    g_autoptr(GUri) parsed = all ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (parsed == nullptr) return nullptr;
    if (proxy_variable(std::string(g_uri_get_scheme(parsed)) + "_proxy") || proxy_variable("http_proxy")) return nullptr;
    const std::string no_proxy = proxy_variable("no_proxy").value_or("");
    // "*" alone names every host; GIO's ignore lists have no such entry.
    if (trim_ascii_space(no_proxy) == "*") return direct_only();
    g_auto(GStrv) entries = g_strsplit(no_proxy.c_str(), ",", -1);
    g_autoptr(GStrvBuilder) hosts = g_strv_builder_new();
    for (gchar** entry = entries; *entry != nullptr; ++entry)
        if (*g_strstrip(*entry) != '\0') g_strv_builder_add(hosts, ignore_host_for_gio(*entry).c_str());
    g_auto(GStrv) ignored = g_strv_builder_end(hosts);
    // GLib's own resolver of one proxy and hosts to reach directly: no_proxy
    // is read as the ignore list of the desktop's proxy settings is.
    g_autoptr(GProxyResolver) environment = g_simple_proxy_resolver_new(all->c_str(), ignored);
    return g_proxy_resolver_lookup(environment, uri, nullptr, nullptr);
}

// The system's answer for `uri` (taken over), or all_proxy's where the
// system's is a direct connection.
gchar** or_all_proxy(gchar** proxies, const char* uri) {
    if (proxies == nullptr || g_strv_length(proxies) != 1 || !g_str_equal(proxies[0], DIRECT)) return proxies;
    gchar** all = all_proxy_answer(uri);
    if (all == nullptr) return proxies;
    g_strfreev(proxies);
    return all;
}

}  // namespace

}  // namespace corvanta

// ---- the resolver: a GObject implementing GProxyResolver ---------------------

G_BEGIN_DECLS
#define CORVANTA_TYPE_LOOPBACK_DIRECT_RESOLVER (corvanta_loopback_direct_resolver_get_type())
G_DECLARE_FINAL_TYPE(CorvantaLoopbackDirectResolver, corvanta_loopback_direct_resolver, CORVANTA,
                     LOOPBACK_DIRECT_RESOLVER, GObject)
G_END_DECLS

struct _CorvantaLoopbackDirectResolver {
    GObject parent_instance;
};

static void corvanta_loopback_direct_resolver_iface_init(GProxyResolverInterface* iface);

G_DEFINE_TYPE_WITH_CODE(CorvantaLoopbackDirectResolver, corvanta_loopback_direct_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, corvanta_loopback_direct_resolver_iface_init))

static void corvanta_loopback_direct_resolver_init(CorvantaLoopbackDirectResolver*) {}

static void corvanta_loopback_direct_resolver_class_init(CorvantaLoopbackDirectResolverClass*) {}

namespace corvanta {
namespace {

// The implementation GIO chooses when ours is not there: the first of the
// others, by priority, that works here (a sandbox's portal, the desktop's
// settings, libproxy's reading of the environment, else none).
GProxyResolver* next_best_resolver() {
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    for (GList* it = point ? g_io_extension_point_get_extensions(point) : nullptr; it != nullptr; it = it->next) {
        const GType type = g_io_extension_get_type(static_cast<GIOExtension*>(it->data));
        if (type == CORVANTA_TYPE_LOOPBACK_DIRECT_RESOLVER) continue;
        g_autoptr(GObject) made = g_type_is_a(type, G_TYPE_INITABLE)
                                      ? G_OBJECT(g_initable_new(type, nullptr, nullptr, nullptr))
                                      : G_OBJECT(g_object_new(type, nullptr));
        if (made != nullptr && g_proxy_resolver_is_supported(G_PROXY_RESOLVER(made)))
            return G_PROXY_RESOLVER(g_steal_pointer(&made));
    }
    return g_simple_proxy_resolver_new(nullptr, nullptr);
}

// The system's resolver, which every resolver of ours asks: the default, or
// the one GIO would have chosen when the default is ours. Looked up at the
// first question, not when a resolver is made: GIO makes the default one
// while it holds the lock that g_proxy_resolver_get_default() takes.
GProxyResolver* system_resolver() {
    static GProxyResolver* const system = [] {
        GProxyResolver* chosen = g_proxy_resolver_get_default();
        if (!CORVANTA_IS_LOOPBACK_DIRECT_RESOLVER(chosen)) return G_PROXY_RESOLVER(g_object_ref(chosen));
        return next_best_resolver();
    }();
    return system;
}

}  // namespace
}  // namespace corvanta

static gchar** resolver_lookup(GProxyResolver*, const gchar* uri, GCancellable* cancellable, GError** error) {
    if (corvanta::is_loopback_url(uri)) return corvanta::direct_only();
    return corvanta::without_logins(
        corvanta::or_all_proxy(g_proxy_resolver_lookup(corvanta::system_resolver(), uri, cancellable, error), uri));
}

static void system_answered(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GTask) task = G_TASK(data);
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    if (proxies == nullptr) {
        g_task_return_error(task, error);
        return;
    }
    const auto* uri = static_cast<const char*>(g_task_get_task_data(task));
    g_task_return_pointer(task, corvanta::without_logins(corvanta::or_all_proxy(proxies, uri)),
                          reinterpret_cast<GDestroyNotify>(g_strfreev));
}

static void resolver_lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                                  GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(resolver_lookup_async));
    if (corvanta::is_loopback_url(uri)) {
        g_task_return_pointer(task, corvanta::direct_only(), reinterpret_cast<GDestroyNotify>(g_strfreev));
        g_object_unref(task);
        return;
    }
    g_task_set_task_data(task, g_strdup(uri), g_free);
    g_proxy_resolver_lookup_async(corvanta::system_resolver(), uri, cancellable, system_answered, task);
}

static gchar** resolver_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

static gboolean resolver_is_supported(GProxyResolver*) { return TRUE; }

static void corvanta_loopback_direct_resolver_iface_init(GProxyResolverInterface* iface) {
    iface->is_supported = resolver_is_supported;
    iface->lookup = resolver_lookup;
    iface->lookup_async = resolver_lookup_async;
    iface->lookup_finish = resolver_lookup_finish;
}

namespace corvanta {

GProxyResolver* new_loopback_direct_resolver() {
    return G_PROXY_RESOLVER(g_object_new(CORVANTA_TYPE_LOOPBACK_DIRECT_RESOLVER, nullptr));
}

void make_loopback_direct_the_default_resolver() {
    // GIO registers its extension points when it first loads its modules;
    // one registered before is found again then.
    g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, CORVANTA_TYPE_LOOPBACK_DIRECT_RESOLVER,
                                   "corvanta-loopback-direct", DEFAULT_RESOLVER_PRIORITY);
}

namespace {

// The entries of a no_proxy value, without the spaces around them; empty
// entries left out.
std::vector<std::string> no_proxy_entries(const std::string& value) {
    std::vector<std::string> entries;
    g_auto(GStrv) parts = g_strsplit(value.c_str(), ",", -1);
    for (gchar** part = parts; *part != nullptr; ++part)
        if (*g_strstrip(*part) != '\0') entries.emplace_back(*part);
    return entries;
}

bool names_every_host(const std::vector<std::string>& entries) { return entries == std::vector<std::string>{"*"}; }

}  // namespace

std::vector<std::pair<std::string, std::string>> no_proxy_with_loopback(const EnvLookup& env) {
    bool beside_a_proxy = false;
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        const auto value = env(proxy);
        beside_a_proxy = beside_a_proxy || (value && !value->empty());
    }
    if (!beside_a_proxy) return {};
    const std::array<std::string, 2> names = {"no_proxy", "NO_PROXY"};
    std::array<std::optional<std::string>, 2> named;
    std::array<std::vector<std::string>, 2> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        named[i] = env(names[i].c_str());
        entries[i] = no_proxy_entries(named[i].value_or(""));
    }
    // "*" alone already sends every host direct, this machine's too.
    const bool every_host = names_every_host(entries[0]) || names_every_host(entries[1]);
    std::vector<std::pair<std::string, std::string>> changed;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string value = named[i].value_or("");
        if (every_host) {
            if (!names_every_host(entries[i])) value = "*";
        } else {
            // What the user named in this case stays in its place; then what
            // they named only in the other case, then this machine.
            std::vector<std::string> there = entries[i];
            std::vector<std::string> wanted = entries[1 - i];
            wanted.insert(wanted.end(), LOOPBACK_NO_PROXY.begin(), LOOPBACK_NO_PROXY.end());
            for (const auto& entry : wanted) {
                const bool known = std::any_of(there.begin(), there.end(), [&](const std::string& other) {
                    return g_ascii_strcasecmp(other.c_str(), entry.c_str()) == 0;
                });
                if (known) continue;
                if (!value.empty() && !value.ends_with(',')) value += ',';
                value += entry;
                there.push_back(entry);
            }
        }
        if (value != named[i]) changed.emplace_back(names[i], value);
    }
    return changed;
}

namespace {

using Answered = std::function<void(ProxyAnswer)>;

void proxy_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Answered> answered(static_cast<Answered*>(data));
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    if (proxies == nullptr || proxies[0] == nullptr) {
        (*answered)(Error{error ? error->message : "no answer"});
        return;
    }
    if (g_str_equal(proxies[0], DIRECT)) {
        (*answered)(std::optional<std::string>());
        return;
    }
    (*answered)(std::optional<std::string>(proxies[0]));
}

}  // namespace

void ask_proxy_for(const std::string& url, std::function<void(ProxyAnswer)> answered) {
    g_autoptr(GProxyResolver) resolver = new_loopback_direct_resolver();
    g_proxy_resolver_lookup_async(resolver, url.c_str(), nullptr, proxy_answered, new Answered(std::move(answered)));
}

}  // namespace corvanta
