/*
 * Opens a URL in the system browser for page script, and for any other caller of
 * open_url_in_browser, after two checks. First, openable_url must accept the URL against the
 * platform's web origin. Second, the permission set must grant plugin:opener|open_url with a scope
 * that admits the resulting address. A refusal answers at once with an error; an accepted URL
 * answers later through respond_when_done.
 */
#include "context.hpp"
#include "desktop/app.hpp"
#include "desktop/external_url.hpp"
#include "desktop/plugins/plugins.hpp"

namespace desktop::plugins {

constexpr std::string_view OPEN_URL = "plugin:opener|open_url";

corvanta::Status open_url_in_browser(const corvanta::Acl& acl, const std::string& url,
                                     std::function<void(corvanta::Status)> done) {
    auto refused = [&] { return corvanta::Error{"Not allowed to open url " + url}; };
    auto address = openable_url(url, corvanta::platform_web_origin());
    if (!address) return refused();
    auto grant = acl.commands.find(OPEN_URL);
    // A grant without a scope is refused just like a missing grant. Both checks give the same
    // message.
    if (grant == acl.commands.end() || !grant->second.scope || !acl.scope_admits(*grant->second.scope, *address))
        return refused();
    open_in_browser(*address, std::move(done));
    // An ok status means only that the browser was started; its outcome reaches `done` later.
    return corvanta::ok_status();
}

PluginCommands opener() {
    return {
        {"open_url",
         [](const App& a, const Invocation& call) -> CommandReply {
             auto url = string_arg(call, "url");
             if (!url) return invalid_args("url", "open_url", url.error());
             auto started = open_url_in_browser(a.context().permissions, *url, respond_when_done(call.respond));
             if (!started) return corvanta::Error{started.error()};
             return answered_later();
         }},
    };
}

}  // namespace desktop::plugins
