#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"

namespace desktop::plugins {

// The version of this desktop layer.
constexpr const char* DESKTOP_LAYER_VERSION = "0.1.0";

PluginCommands app() {
    return {
        {"version", [](const App& a, const Invocation&) -> CommandReply { return json(a.context().package.version.text()); }},
        {"name", [](const App& a, const Invocation&) -> CommandReply { return json(a.context().config.product_name); }},
        {"identifier", [](const App& a, const Invocation&) -> CommandReply { return json(a.context().config.identifier); }},
        {"app_version", [](const App&, const Invocation&) -> CommandReply { return json(DESKTOP_LAYER_VERSION); }},
        // Not installed from a package format we know of.
        {"bundle_type", [](const App&, const Invocation&) -> CommandReply { return json(nullptr); }},
        {"supports_multiple_windows", [](const App&, const Invocation&) -> CommandReply { return json(true); }},
    };
}

}  // namespace desktop::plugins
