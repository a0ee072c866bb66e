#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"
#include "identity.hpp"

namespace desktop::plugins {

// This desktop layer is built and versioned with the program.
constexpr std::string_view DESKTOP_LAYER_VERSION = corvanta::APP_VERSION;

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
