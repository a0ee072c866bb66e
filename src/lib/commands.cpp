/*
 * Answers the shell's own page-script commands. dispatch_command matches the command name and
 * routes the call to a handler. Each handler decodes its arguments, then either replies at once
 * with JSON or an Error, or returns answered_later and answers through call.respond once the
 * opener, the proxy-login prompt or the package service is done. open_figure accepts only
 * addresses that engine_figure_address rebuilds from the engine's port and boot token.
 */
#include "lib/commands.hpp"

#include <cctype>

#include "context.hpp"
#include "identity.hpp"
#include "desktop/external_url.hpp"
#include "desktop/network.hpp"
#include "lib/package_commands.hpp"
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
    // Nothing is sent now: respond_when_done hands the Status from `open` to call.respond when
    // opening ends.
    open(*address, desktop::respond_when_done(call.respond));
    return desktop::answered_later();
}

namespace {

// One path segment of an engine id.
bool is_id_segment(std::string_view text) {
    // Empty, "." and ".." are refused outright even though "." is an allowed character; every
    // other byte must be an ASCII letter, digit, ".", "_", "-" or "~".
    if (text.empty() || text == "." || text == "..") return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '~')) return false;
    return true;
}

// Removes `prefix` from the front of `text`; false when it is not there.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Removes one id segment, up to `end`, from the front of `text`.
bool consume_id(std::string_view& text, char end) {
    // The segment runs up to the first `end`, which stays in `text` for the next consume:
    // "p1/artifacts/a?…" leaves "/artifacts/a?…".
    const size_t stop = text.find(end);
    if (stop == std::string_view::npos || !is_id_segment(text.substr(0, stop))) return false;
    text.remove_prefix(stop);
    return true;
}

constexpr std::string_view FIGURE_TITLE = "原图";

}  // namespace

std::optional<std::string> engine_figure_address(std::string_view url, const Engine& engine) {
    std::string_view rest = url;
    const std::string origin = "http://127.0.0.1:" + std::to_string(engine.port);
    // Each step eats its piece of `rest` in order, and the query must then equal the expected tail
    // exactly, so extra parameters, another order or another token all fail.
    const bool ok = consume(rest, origin + "/local/projects/") && consume_id(rest, '/') &&
                    consume(rest, "/artifacts/") && consume_id(rest, '?') &&
                    rest == "?variant=full&boot_token=" + engine.token;
    // An empty token is refused even when the query matched, since "boot_token=" with nothing
    // after it would otherwise pass.
    if (!ok || engine.token.empty()) return std::nullopt;
    return std::string(url);
}

desktop::CommandReply open_figure(const desktop::App& app, const desktop::Invocation& call) {
    auto url = desktop::string_arg(call, "url");
    if (!url) return desktop::invalid_args("url", "open_figure", url.error());
    auto title = desktop::optional_string_arg(call, "title");
    if (!title) return desktop::invalid_args("title", "open_figure", title.error());
    auto address = engine_figure_address(*url, *app.state<Engine>());
    if (!address) return Error{"open_figure: url is no figure of the engine"};
    // A title of only white space counts as no title, so the viewer falls back to FIGURE_TITLE.
    const std::string shown = title->has_value() ? desktop::trim_white_space(**title) : "";
    auto viewer = app.show_viewer(
        {.url = *address, .title = shown.empty() ? std::string(FIGURE_TITLE) : shown, .owner = call.window_label});
    if (!viewer) return Error{"open_figure: " + viewer.error()};
    return nlohmann::json(nullptr);
}

desktop::CommandReply proxy_login(const desktop::App& app, const desktop::Invocation& call) {
    // The callback can run after this call returns, so it holds its own copy of respond; a null
    // respond drops the answer. `declined` is the proxy the user declined again, otherwise empty.
    desktop::network::ask_again_for_proxy_logins(
        app.native_window(call.window_label), [respond = call.respond](std::optional<std::string> declined) {
            if (respond) respond(nlohmann::json{{"proxy", declined ? nlohmann::json(*declined) : nlohmann::json(nullptr)}});
        });
    return desktop::answered_later();
}

// Names are matched exactly and case-sensitively; any other name gives nullopt.
std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call) {
    if (call.command == "engine_info")
        return engine_info(*app.state<Engine>(), app.context().package.version.text());
    if (call.command == "open_external")
        return open_external(call, desktop::open_in_browser);
    if (call.command == "open_figure") return open_figure(app, call);
    if (call.command == "package_download") return package_download(app, call);
    if (call.command == "package_copy") return package_copy(app, call);
    if (call.command == "package_import") return package_import(app, call);
    if (call.command == "proxy_login") return proxy_login(app, call);
    return std::nullopt;
}

}  // namespace corvanta
