#pragma once
// How our web views meet the network. This machine's addresses are always
// reached directly: nothing sent to them passes through a proxy, whatever the
// environment or the desktop's settings say. Other hosts are reached through
// the proxy the system's settings name. And no window asks the user to log in
// to a server.
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace desktop::network {

// The proxy for every host but this machine: its address, or nothing for
// direct connections.
using Proxy = std::optional<std::string>;

// The connections of the data manager's views go through `proxy`, except
// those to this machine's addresses.
void use_proxy(WebKitWebsiteDataManager* manager, const Proxy& proxy);

// The views of the data manager neither look a login up in the desktop's
// keyring nor keep one there: a login given to a proxy lives in memory only.
void keep_logins_in_memory(WebKitWebsiteDataManager* manager);

// A server that asks for a login gets none: the challenge is answered without
// credentials, so that the page gets the server's refusal as its answer and no
// dialog shows. A proxy's own challenge is answered with the login
// corvanta::proxy_login offers for it, and one it refuses is noted, never
// offered again; without one, our login dialog (ask_proxy_login) asks the
// user, and the login typed there is kept, for this session only, for the
// windows and the shell's own requests to that proxy.
//
// While the dialog asks, the page of the view gets the window event
// PROXY_LOGIN_ASKED_EVENT, {proxy: "host:port"}: its request waits for the
// user however long (a request abandoned meanwhile would leave the proxy's
// login unusable for the rest of the session, as a cancel would).
// A challenge whose dialog the user cancelled is held, not cancelled (a
// cancelled one would keep every later request through that proxy from
// asking again), and the page of its view gets the window event
// PROXY_LOGIN_DECLINED_EVENT, {proxy: "host:port"}: its request, waiting on
// the proxy, has the proxy's refusal as its answer. Requests to the same
// proxy wait behind the held one until the page asks again below, or until
// a challenge finds a login known (typed for the shell's own requests).
void refuse_server_logins(WebKitWebView* view);

inline constexpr const char* PROXY_LOGIN_ASKED_EVENT = "corvanta:proxy-login-asked";
inline constexpr const char* PROXY_LOGIN_DECLINED_EVENT = "corvanta:proxy-login-declined";

// Main thread: for a proxy whose login the user declined, shows the login
// dialog again (modal to `parent`, a GtkWindow* or null); the login typed
// answers the held challenges, and `done` gets nullopt; cancelled again,
// `done` gets the proxy's "host:port". Without a declined proxy, `done` gets
// nullopt at once.
void ask_again_for_proxy_logins(void* parent, std::function<void(std::optional<std::string>)> done);

// For tests: how the held challenges of a proxy are answered once its login
// is typed. `hold` gets the answer and runs it when it likes (a test build
// runs it later, so that the page's next request reaches the proxy first);
// by default the answer runs at once.
void hold_answers_to_held_challenges(std::function<void(std::function<void()> answer)> hold);

}  // namespace desktop::network
