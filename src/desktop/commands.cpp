/*
 * Builds the bridge's error texts and argument readers, and routes each page call to its handler.
 * A call from a page the application does not serve is refused before anything else. A name
 * without the "plugin:" prefix goes to the application's handler, after a permission check that
 * applies only when the permission set names it. A "plugin:AREA|COMMAND" name needs a grant, whose
 * scope is copied into the call before the area's handler runs. answered_later marks a reply that
 * the command sends later through respond, and respond_when_done turns a finished Status into that
 * reply.
 */
#include "desktop/commands.hpp"

namespace desktop {

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// A discarded value can never be a real answer.
CommandReply answered_later() { return json(json::value_t::discarded); }

// Only a successful reply can carry the discarded marker, so an error reply is never taken for a
// later answer.
bool is_answered_later(const CommandReply& reply) { return reply.ok() && reply->is_discarded(); }

// A bridge that set no respond drops the outcome without a sound; a successful Status answers JSON
// null, a failed one its error text.
std::function<void(corvanta::Status)> respond_when_done(Respond respond) {
    return [respond = std::move(respond)](corvanta::Status done) {
        if (respond) respond(done ? CommandReply(json(nullptr)) : CommandReply(corvanta::Error{done.error()}));
    };
}

CommandReply unsupported(const Invocation& call) {
    return corvanta::Error{"Command " + call.command + " is not supported on this platform"};
}

CommandReply invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return corvanta::Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + std::string(reason)};
}

namespace {

// Scalars carry their own text and containers only their kind: 3 gives "integer `3`", [1] gives
// "sequence". Strings and anything else fall through to "value".
std::string json_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

// Arguments that are not an object count as missing: null args give "missing field `path`". A
// present number 5 gives "invalid type: integer `5`, expected a string".
Result<std::string> string_arg(const Invocation& call, std::string_view key) {
    if (!call.args.is_object() || !call.args.contains(key))
        return corvanta::Error{"missing field `" + std::string(key) + "`"};
    const json& value = call.args.at(std::string(key));
    if (!value.is_string()) return corvanta::Error{"invalid type: " + json_kind(value) + ", expected a string"};
    return value.get<std::string>();
}

bool arg_given(const Invocation& call, std::string_view key) {
    return call.args.is_object() && call.args.contains(key) && !call.args.at(std::string(key)).is_null();
}

// A present value of the wrong type is an error, not nullopt: true gives "invalid type: boolean
// `true`, expected a string".
Result<std::optional<std::string>> optional_string_arg(const Invocation& call, std::string_view key) {
    if (!arg_given(call, key)) return std::optional<std::string>();
    auto value = string_arg(call, key);
    if (!value) return corvanta::Error{value.error()};
    return std::optional<std::string>(std::move(*value));
}

CommandReply route_command(const corvanta::Acl& acl, const Plugins& plugins, const AppCommandHandler& app_commands,
                           const App& app, Invocation call) {
    // The bridge belongs to our own pages: nothing is answered for others.
    if (!call.local_page) return corvanta::Error{corvanta::not_allowed_text(call.command)};

    constexpr std::string_view prefix = "plugin:";
    std::string_view command = call.command;
    // A handler that answers nullopt for the name ends in "Command NAME not found", as does an
    // application with no handler.
    if (!command.starts_with(prefix)) {
        // The application's own commands are open to our pages, unless the
        // permission set names one: then only the windows it is granted to.
        if (acl.names(command) && acl.grant_for(command, call.window_label, call.local_page) == nullptr)
            return corvanta::Error{corvanta::not_allowed_text(command)};
        if (app_commands)
            if (auto reply = app_commands(app, call)) return std::move(*reply);
        return corvanta::Error{not_found_text(command)};
    }
    // The grant is looked up before the name is taken apart, so an ungranted name is reported as
    // not allowed even when it is malformed or unknown.
    const corvanta::CommandGrant* grant = acl.grant_for(command, call.window_label, call.local_page);
    if (grant == nullptr) return corvanta::Error{corvanta::not_allowed_text(command)};
    call.scope = grant->scope;

    // For "plugin:window|close", rest is "window|close", bar is 6, the area is "window" and the
    // command "close". A name without a bar is not found; an unknown area or command that was
    // granted counts as unsupported.
    std::string_view rest = command.substr(prefix.size());
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return corvanta::Error{not_found_text(command)};
    auto area = plugins.find(rest.substr(0, bar));
    if (area == plugins.end()) return unsupported(call);
    auto handler = area->second.find(rest.substr(bar + 1));
    if (handler == area->second.end()) return unsupported(call);
    return handler->second(app, call);
}

}  // namespace desktop
