#include "desktop/network.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/dialogs.hpp"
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

// Answers the proxy's challenge with `login`, for this session only: never
// a keyring's.
void give_proxy_login(WebKitAuthenticationRequest* request, const corvanta::ProxyLogin& login) {
    g_autoptr(WebKitCredential) credential =
        webkit_credential_new(login.user.c_str(), login.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
    if (webkit_authentication_request_is_for_proxy(request)) {
        const std::string host = webkit_authentication_request_get_host(request);
        const int port = webkit_authentication_request_get_port(request);
        // Asked again: the proxy refused the login it was offered.
        const auto refused = webkit_authentication_request_is_retry(request) ? corvanta::proxy_login(host, port)
                                                                             : std::nullopt;
        if (const auto login = corvanta::login_for_challenge(host, port, refused)) {
            give_proxy_login(request, *login);
            return TRUE;
        }
        // None left: our dialog asks the user, and what is typed there is
        // kept for the shell's own requests to that proxy at once.
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        ask_proxy_login(GTK_IS_WINDOW(top) ? top : nullptr, host, port,
                        [request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))](auto login) {
                            g_autoptr(WebKitAuthenticationRequest) held = request;
                            if (login)
                                give_proxy_login(held, *login);
                            else
                                webkit_authentication_request_authenticate(held, nullptr);
                        });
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
