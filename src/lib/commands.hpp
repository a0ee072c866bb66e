#pragma once
// The shell's own commands for page script: engine_info, open_external,
// open_figure, proxy_login and the package commands (lib/package_commands.hpp).
#include <functional>
#include <optional>
#include <string>

#include "desktop/app.hpp"
#include "engine/engine.hpp"
#include "util/result.hpp"

namespace corvanta {

// {"bootToken",…,"version"}: the eight keys in byte order, compact.
nlohmann::json engine_info(const Engine& engine, std::string_view version);

// Starts opening an address and hands its outcome to `done` later.
using UrlOpener = std::function<void(const std::string& url, std::function<void(Status)> done)>;

// Decodes the arguments, checks the address (desktop::openable_url, against
// the platform's web origin) and hands it to `open`; the answer goes to
// `call.respond` once `open` is done with it.
desktop::CommandReply open_external(const desktop::Invocation& call, const UrlOpener& open);

// The address when it is the full file of one artifact of one project at our
// engine, with its boot token, exactly as the page builds it:
// http://127.0.0.1:<port>/local/projects/<id>/artifacts/<id>?variant=full&boot_token=<token>
// (ids of letters, digits, ".", "_", "-" and "~", neither "." nor ".."); nullopt otherwise.
std::optional<std::string> engine_figure_address(std::string_view url, const Engine& engine);

// Shows an engine figure in a viewer window that belongs to the calling
// window: {url, title?}; null once it is shown.
desktop::CommandReply open_figure(const desktop::App& app, const desktop::Invocation& call);

// Before a request through a proxy whose login the user declined (the window
// event desktop::network::PROXY_LOGIN_DECLINED_EVENT), the page asks the user
// again: {proxy: null} once a login is typed (or none was declined), or
// {proxy: "host:port"} when the user declined again.
desktop::CommandReply proxy_login(const desktop::App& app, const desktop::Invocation& call);

// The command handler: answers the shell's own commands, nothing else.
std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call);

}  // namespace corvanta
