#pragma once
// The shell's own commands for page script: engine_info and open_external.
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

// The command handler: answers the two commands, nothing else.
std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call);

}  // namespace corvanta
