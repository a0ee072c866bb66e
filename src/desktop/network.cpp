#include "desktop/network.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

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

void keep_logins_in_memory(WebKitWebsiteDataManager* manager) {
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager, FALSE);
}

namespace {

std::string proxy_address(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The login the web views last gave each proxy, by its address: the one
// their network session holds and sends that proxy from then on, so the one
// the proxy refused when a request of theirs is asked again. It need not be
// the login known now: one typed since for the shell's own requests is not
// refused by their retry. Main thread only.
std::map<std::string, corvanta::ProxyLogin>& given_by_views() {
    static std::map<std::string, corvanta::ProxyLogin> given;
    return given;
}

// Answers the proxy's challenge with `login`, for this session only: never
// a keyring's.
void give_proxy_login(WebKitAuthenticationRequest* request, const corvanta::ProxyLogin& login) {
    given_by_views()[proxy_address(webkit_authentication_request_get_host(request),
                                   webkit_authentication_request_get_port(request))] = login;
    g_autoptr(WebKitCredential) credential =
        webkit_credential_new(login.user.c_str(), login.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
}

// The challenges of a proxy whose login the user declined, held unanswered.
// A challenge answered with a cancel (or without a login) cancels the one
// login that the web views' network session keeps for its proxies, for good:
// no later request through the proxy would ask the user again. Held, it
// keeps the requests behind it waiting (WebKit asks once per proxy at a
// time) until the page asks again (ask_again_for_proxy_logins), with the
// question the user declined. A CORS preflight does not wait: WebKit answers
// its challenge with no login, which cancels that login all the same, so the
// page sends none while a login is unsettled (web/src/api/proxyLogin.ts).
struct Declined {
    corvanta::ProxyLoginQuestion question;
    std::vector<WebKitAuthenticationRequest*> held;
};

// By the proxy's address; main thread only.
std::map<std::string, Declined>& declined() {
    static std::map<std::string, Declined> proxies;
    return proxies;
}

std::function<void(std::function<void()>)>& answer_holder() {
    static std::function<void(std::function<void()>)> hold = [](std::function<void()> answer) { answer(); };
    return hold;
}

// Gives `login` to the held challenges of the proxy at `address`.
void release_declined(const std::string& address, const corvanta::ProxyLogin& login) {
    auto node = declined().extract(address);
    if (node.empty()) return;
    answer_holder()([held = std::move(node.mapped().held), login] {
        for (WebKitAuthenticationRequest* request : held) {
            give_proxy_login(request, login);
            g_object_unref(request);
        }
    });
}

// Tells the page of `view` about the login of the proxy at `address` that
// its request waits on (PROXY_LOGIN_ASKED_EVENT, PROXY_LOGIN_DECLINED_EVENT).
void tell_page(WebKitWebView* view, const char* event, const std::string& address) {
    const std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(event) +
                               "', {detail: {proxy: " + nlohmann::json(address).dump() + "}}))";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
    if (webkit_authentication_request_is_for_proxy(request)) {
        const std::string host = webkit_authentication_request_get_host(request);
        const int port = webkit_authentication_request_get_port(request);
        const std::string address = proxy_address(host, port);
        // Asked again: the proxy refused the login the web views gave it.
        std::optional<corvanta::ProxyLogin> refused;
        if (auto given = given_by_views().find(address);
            webkit_authentication_request_is_retry(request) && given != given_by_views().end())
            refused = given->second;
        if (const auto login = corvanta::login_for_challenge(host, port, refused)) {
            give_proxy_login(request, *login);
            // Held ones wait for a login too: the one known now.
            release_declined(address, *login);
            return TRUE;
        }
        // None left: our dialog asks the user, and what is typed there is
        // kept for the shell's own requests to that proxy at once.
        // The page lets its request wait for the user, however long.
        tell_page(view, PROXY_LOGIN_ASKED_EVENT, address);
        const char* realm = webkit_authentication_request_get_realm(request);
        corvanta::ProxyLoginQuestion question{.host = host,
                                              .port = port,
                                              .realm = realm ? realm : "",
                                              .refused_user = refused ? std::optional(refused->user) : std::nullopt};
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        ask_proxy_login(GTK_IS_WINDOW(top) ? top : nullptr, question,
                        [question, request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)),
                         view = WEBKIT_WEB_VIEW(g_object_ref(view))](auto login) {
                            g_autoptr(WebKitWebView) page = view;
                            const std::string address = proxy_address(question.host, question.port);
                            if (login) {
                                give_proxy_login(request, *login);
                                g_object_unref(request);
                                release_declined(address, *login);
                                return;
                            }
                            Declined& proxy = declined()[address];
                            proxy.question = question;
                            proxy.held.push_back(request);
                            tell_page(page, PROXY_LOGIN_DECLINED_EVENT, address);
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

void ask_again_for_proxy_logins(void* parent, std::function<void(std::optional<std::string>)> done) {
    if (declined().empty()) return done(std::nullopt);
    const corvanta::ProxyLoginQuestion question = declined().begin()->second.question;
    const std::string address = declined().begin()->first;
    // Typed meanwhile (for the shell's own requests): no need to ask.
    if (const auto known = corvanta::proxy_login(question.host, question.port)) {
        release_declined(address, *known);
        return done(std::nullopt);
    }
    ask_proxy_login(parent, question, [address, done = std::move(done)](auto login) {
        if (!login) return done(address);
        release_declined(address, *login);
        done(std::nullopt);
    });
}

void hold_answers_to_held_challenges(std::function<void(std::function<void()>)> hold) {
    answer_holder() = std::move(hold);
}

}  // namespace desktop::network
