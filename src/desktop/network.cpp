#include "desktop/network.hpp"

#include <webkit2/webkit2.h>

#include "util/proxy.hpp"

namespace desktop::network {

void use_proxy(WebKitWebsiteDataManager* manager, const Proxy& proxy) {
    if (!proxy) {
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        return;
    }
    // WebKit's own form of the rule: one proxy for every scheme, this
    // machine's hosts ignored (WebKit writes each address as that list does).
    const char* ignored[corvanta::LOOPBACK_HOSTS.size() + 1] = {};
    for (size_t i = 0; i < corvanta::LOOPBACK_HOSTS.size(); ++i) ignored[i] = corvanta::LOOPBACK_HOSTS[i];
    g_autoptr(WebKitNetworkProxySettings) settings = webkit_network_proxy_settings_new(proxy->c_str(), ignored);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
}

namespace {

// The login the user typed into WebKit's dialog for a proxy: the shell's own
// requests to that proxy give it too.
void on_proxy_login_typed(WebKitAuthenticationRequest* request, WebKitCredential* credential, gpointer) {
    const char* user = webkit_credential_get_username(credential);
    const char* password = webkit_credential_get_password(credential);
    if (user == nullptr) return;
    corvanta::keep_typed_proxy_login(webkit_authentication_request_get_host(request),
                                     webkit_authentication_request_get_port(request),
                                     {user, password ? password : ""});
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    if (webkit_authentication_request_is_for_proxy(request)) {
        const char* host = webkit_authentication_request_get_host(request);
        const int port = webkit_authentication_request_get_port(request);
        // Asked again: the proxy refused the login it was offered.
        const auto refused = webkit_authentication_request_is_retry(request) ? corvanta::proxy_login(host, port)
                                                                             : std::nullopt;
        if (const auto login = corvanta::login_for_challenge(host, port, refused)) {
            g_autoptr(WebKitCredential) credential = webkit_credential_new(
                login->user.c_str(), login->password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(request, credential);
            return TRUE;
        }
        // Else WebKit's dialog asks the user.
        g_signal_connect(request, "authenticated", G_CALLBACK(on_proxy_login_typed), nullptr);
        return FALSE;
    }
    // Without credentials rather than cancelled: a cancelled challenge fails
    // the whole request, and the page would not learn that it was refused.
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

}  // namespace

void refuse_server_logins(WebKitWebView* view) {
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
}

}  // namespace desktop::network
