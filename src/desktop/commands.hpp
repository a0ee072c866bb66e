#pragma once
// The command bridge's routing: page script calls a command by name with JSON
// arguments; desktop-layer commands ("plugin:AREA|COMMAND") are checked
// against the permission set, the application's own commands go to its
// handler.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "permissions.hpp"
#include "util/result.hpp"

namespace desktop {

class App;
using corvanta::Result;
using nlohmann::json;

// A command's answer: a JSON value, or the error text the page's promise is
// rejected with.
using CommandReply = Result<json>;

// Answers a call later, once, on the main thread.
using Respond = std::function<void(CommandReply)>;

// One call from page script.
struct Invocation {
    std::string window_label;  // the calling window
    std::string page_url;      // the calling page
    bool local_page = false;   // a page the application serves itself
    std::string command;
    json args;
    std::optional<int> scope;  // the grant's scope, for desktop-layer commands
    // Set by the bridge, for commands that wait for something before they answer.
    Respond respond;
};

// What a command returns when it will answer through `respond` instead.
CommandReply answered_later();
bool is_answered_later(const CommandReply& reply);
// For work that answers later: null once it succeeds, else its error, through
// `respond` (if the bridge set one).
std::function<void(corvanta::Status)> respond_when_done(Respond respond);

// The application's own commands; nullopt means "not one of ours".
using AppCommandHandler = std::function<std::optional<CommandReply>(const App&, const Invocation&)>;

// The commands of one desktop-layer area, by command name.
using PluginCommands = std::map<std::string, std::function<CommandReply(const App&, const Invocation&)>, std::less<>>;
using Plugins = std::map<std::string, PluginCommands, std::less<>>;

// "Command {} not found"
std::string not_found_text(std::string_view command);
// A granted command that means nothing on this platform.
CommandReply unsupported(const Invocation& call);
// "invalid args `{}` for command `{}`: {}"
CommandReply invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Reads a string argument, or explains why it cannot (missing, wrong type).
Result<std::string> string_arg(const Invocation& call, std::string_view key);
// Whether an argument is there: absent and null both count as not given.
bool arg_given(const Invocation& call, std::string_view key);
// An optional string argument: nullopt when not given, else it must be a string.
Result<std::optional<std::string>> optional_string_arg(const Invocation& call, std::string_view key);

CommandReply route_command(const corvanta::Acl& acl, const Plugins& plugins, const AppCommandHandler& app_commands,
                           const App& app, Invocation call);

}  // namespace desktop
