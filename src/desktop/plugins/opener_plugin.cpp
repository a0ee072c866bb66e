#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"
#include "util/process.hpp"
#include "util/url_opener.hpp"

namespace desktop::plugins {

PluginCommands opener() {
    return {
        {"open_url",
         [](const App& a, const Invocation& call) -> CommandReply {
             auto url = string_arg(call, "url");
             if (!url) return invalid_args("url", "open_url", url.error());
             if (!call.scope || !a.context().permissions.scope_admits(*call.scope, *url))
                 return corvanta::Error{"Not allowed to open url " + *url};
             auto opened = corvanta::run_to_completion(corvanta::URL_OPENER, {*url});
             if (!opened) return corvanta::Error{opened.error()};
             return json(nullptr);
         }},
    };
}

}  // namespace desktop::plugins
