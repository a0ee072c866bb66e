#pragma once
// How our web views meet the network. This machine's addresses are always
// reached directly: nothing sent to them passes through a proxy, whatever the
// environment or the desktop's settings say. Other hosts are reached through
// the proxy the system's settings name. And no window asks the user to log in
// to a server.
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

// A server that asks for a login gets none: the challenge is answered without
// credentials, so that the page gets the server's refusal as its answer and no
// dialog shows. A proxy's own challenge is answered with the login
// corvanta::proxy_login offers for it, and one it refuses is noted, never
// offered again; without one, our login dialog (ask_proxy_login) asks the
// user, and the login typed there is kept, for this session only, for the
// windows and the shell's own requests to that proxy.
void refuse_server_logins(WebKitWebView* view);

}  // namespace desktop::network
