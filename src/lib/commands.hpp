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

// Removes every Unicode White_Space character from both ends.
std::string trim_white_space(std::string_view text);

// Only addresses of the platform's web origin: the origin followed by the end,
// "/", "?" or "#"; no backslash and no line feed anywhere.
bool open_external_allowed(std::string_view url);

// Decodes the arguments, checks the address and hands it to `open`.
desktop::CommandReply open_external(const desktop::Invocation& call,
                                    const std::function<Status(const std::string& url)>& open);

// The command handler: answers the two commands, nothing else.
std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call);

}  // namespace corvanta
