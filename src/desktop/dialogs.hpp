#pragma once
// Native dialogs that the application's own commands open.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "util/proxy.hpp"

namespace desktop {

// Main thread: asks for a folder in a native chooser, modal to the window
// labelled `owner` (the event loop keeps running meanwhile); the chosen
// folder, or nullopt when the user cancelled.
std::optional<std::string> choose_folder(const App& app, std::string_view owner, const std::string& title);

// Before the event loop runs, when start-up cannot go on (a step that
// failed, a data folder it cannot use, a running Corvanta that does not
// answer): shows `message`, with `detail` in smaller type below it, in a
// plain message window (no web view) titled with the product's name, and
// returns once the user has closed it (its close button, Return or Escape).
// False when no display can be opened: nothing was shown, and the caller's
// line on standard error is all there is.
bool show_startup_failure_dialog(const std::string& message, const std::string& detail);

// The title of the dialog below.
inline constexpr const char* PROXY_LOGIN_TITLE = "代理服务器要求登录";

// Main thread: asks the user for the login of the proxy the question names in
// a dialog of ours that names the proxy, the application and the text of the
// proxy's challenge, with a user name and a password, 取消 and 登录, modal to
// `parent` (a GtkWindow*, or null). After a refusal it says that the proxy
// did not accept the user name or password, and the user name is filled in.
// The login lives in memory only: the dialog offers no "remember". One dialog
// per proxy: asked again for a proxy whose dialog shows, it waits for that
// dialog's answer. The login typed is kept as the proxy's
// (corvanta::keep_typed_proxy_login) before each waiter's `answered` runs, on
// the main thread; a dialog cancelled or closed answers nullopt.
void ask_proxy_login(void* parent, const corvanta::ProxyLoginQuestion& question, corvanta::ProxyLoginAnswer answered);

// Any thread: the same, modal to the window labelled `owner` when it is
// open; for corvanta::set_proxy_login_asker.
void ask_proxy_login_for(const App& app, std::string owner, corvanta::ProxyLoginQuestion question,
                         corvanta::ProxyLoginAnswer answered);

}  // namespace desktop
