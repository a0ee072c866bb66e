#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"
#include "util/process.hpp"
#include "util/url_opener.hpp"

namespace desktop::plugins {

constexpr std::string_view OPEN_URL = "plugin:opener|open_url";

corvanta::Status open_url_in_browser(const corvanta::Acl& acl, const std::string& url) {
    auto grant = acl.commands.find(OPEN_URL);
    if (grant == acl.commands.end() || !grant->second.scope || !acl.scope_admits(*grant->second.scope, url))
        return corvanta::Error{"Not allowed to open url " + url};
    return corvanta::run_to_completion(corvanta::URL_OPENER, {url});
}

PluginCommands opener() {
    return {
        {"open_url",
         [](const App& a, const Invocation& call) -> CommandReply {
             auto url = string_arg(call, "url");
             if (!url) return invalid_args("url", "open_url", url.error());
             auto opened = open_url_in_browser(a.context().permissions, *url);
             if (!opened) return corvanta::Error{opened.error()};
             return json(nullptr);
         }},
    };
}

}  // namespace desktop::plugins
