#include "util/proxy.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta {

bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::string text(host);
    if (g_ascii_strcasecmp(text.c_str(), "localhost") == 0) return true;
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(text.c_str());
    if (address == nullptr) return false;
    if (g_inet_address_get_is_loopback(address)) return true;
    // An IPv4 loopback address in IPv6 form reaches this machine too.
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return false;
    const guint8* bytes = g_inet_address_to_bytes(address);
    static constexpr guint8 MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(MAPPED, MAPPED + 12, bytes) && bytes[12] == 127;
}

bool is_loopback_url(std::string_view url) {
    const std::string text(url);
    g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    return host != nullptr && is_loopback_host(host);
}

namespace {

constexpr const char* DIRECT = "direct://";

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

}  // namespace corvanta

// ---- the resolver: a GObject implementing GProxyResolver ---------------------

G_BEGIN_DECLS
#define CORVANTA_TYPE_LOOPBACK_DIRECT_RESOLVER (corvanta_loopback_direct_resolver_get_type())
G_DECLARE_FINAL_TYPE(CorvantaLoopbackDirectResolver, corvanta_loopback_direct_resolver, CORVANTA,
                     LOOPBACK_DIRECT_RESOLVER, GObject)
G_END_DECLS

struct _CorvantaLoopbackDirectResolver {
    GObject parent_instance;
    GProxyResolver* system;  // the default resolver; a reference
};

static void corvanta_loopback_direct_resolver_iface_init(GProxyResolverInterface* iface);

G_DEFINE_TYPE_WITH_CODE(CorvantaLoopbackDirectResolver, corvanta_loopback_direct_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, corvanta_loopback_direct_resolver_iface_init))

static void corvanta_loopback_direct_resolver_init(CorvantaLoopbackDirectResolver* self) {
    self->system = G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
}

static void corvanta_loopback_direct_resolver_dispose(GObject* object) {
    g_clear_object(&CORVANTA_LOOPBACK_DIRECT_RESOLVER(object)->system);
    G_OBJECT_CLASS(corvanta_loopback_direct_resolver_parent_class)->dispose(object);
}

static void corvanta_loopback_direct_resolver_class_init(CorvantaLoopbackDirectResolverClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = corvanta_loopback_direct_resolver_dispose;
}

static gchar** resolver_lookup(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable, GError** error) {
    if (corvanta::is_loopback_url(uri)) return corvanta::direct_only();
    return corvanta::without_logins(
        g_proxy_resolver_lookup(CORVANTA_LOOPBACK_DIRECT_RESOLVER(resolver)->system, uri, cancellable, error));
}

static void system_answered(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GTask) task = G_TASK(data);
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    if (proxies == nullptr)
        g_task_return_error(task, error);
    else
        g_task_return_pointer(task, corvanta::without_logins(proxies), reinterpret_cast<GDestroyNotify>(g_strfreev));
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
    g_proxy_resolver_lookup_async(CORVANTA_LOOPBACK_DIRECT_RESOLVER(resolver)->system, uri, cancellable,
                                  system_answered, task);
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
