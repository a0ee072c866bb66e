#include "lib/commands.hpp"

#include "context.hpp"
#include "identity.hpp"
#include "desktop/external_url.hpp"
#include "util/text.hpp"

namespace corvanta {

nlohmann::json engine_info(const Engine& engine, std::string_view version) {
    // nlohmann objects keep their keys sorted, which is the order wanted.
    return {
        {"bootToken", engine.token},
        {"bundleId", APP_IDENTIFIER},
        {"dataRoot", lossy_utf8(engine.data_root)},
        {"engineLog", lossy_utf8(engine.log_path)},
        {"platformBase", PLATFORM_API_BASE},
        {"port", engine.port},
        {"productName", PRODUCT_NAME},
        {"version", version},
    };
}

desktop::CommandReply open_external(const desktop::Invocation& call, const UrlOpener& open) {
    auto url = desktop::string_arg(call, "url");
    if (!url) return desktop::invalid_args("url", "open_external", url.error());
    auto address = desktop::openable_url(*url, platform_web_origin());
    if (!address) return Error{"open_external: url not in allowlist"};
    open(*address, desktop::respond_when_done(call.respond));
    return desktop::answered_later();
}

std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call) {
    if (call.command == "engine_info")
        return engine_info(*app.state<Engine>(), app.context().package.version.text());
    if (call.command == "open_external")
        return open_external(call, desktop::open_in_browser);
    return std::nullopt;
}

}  // namespace corvanta
