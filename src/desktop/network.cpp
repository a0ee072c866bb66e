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

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    if (webkit_authentication_request_is_for_proxy(request)) {
        // The login the user's settings name for this proxy, once; else, or
        // when the proxy refused it, WebKit's dialog.
        const auto login = corvanta::proxy_login(webkit_authentication_request_get_host(request),
                                                 webkit_authentication_request_get_port(request));
        if (!login || webkit_authentication_request_is_retry(request)) return FALSE;
        WebKitCredential* credential = webkit_credential_new(login->user.c_str(), login->password.c_str(),
                                                             WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request, credential);
        webkit_credential_free(credential);
        return TRUE;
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
