/*
 * Resolves the embedded capability JSON into an Acl and answers permission checks against it.
 * resolve_acl reads each permission name, looks up its command list in the manifests, and records
 * one CommandGrant per command identifier. A permission with allow or deny lists also gets a
 * numbered UrlScope. grant_for and scope_admits then match window labels and URLs with
 * pattern_matches, a glob whose only wildcard is "*". JSON shape errors come back as an Error
 * result rather than an exception.
 */
#include "permissions.hpp"

#include <nlohmann/json.hpp>

#include "context.hpp"

namespace corvanta {

namespace embedded {
std::string_view app_capability_json();
std::string_view capability_manifests_json();
}  // namespace embedded

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// On a mismatch the scan returns to the last "*" and lets it swallow one more character. Pattern
// "a*c" on "abbc": "*" first matches nothing, "c" fails against "b" twice while resume moves to 2
// and then 3, and there "c" matches, consuming both.
bool pattern_matches(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last "*": linear in practice.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars may match nothing, so "ab*" matches "ab"; an empty pattern matches only empty
    // text.
    return p == pattern.size();
}

// Only the identifier's presence is checked; windows and page origin are ignored.
bool Acl::names(std::string_view command) const { return commands.find(command) != commands.end(); }

// Refused are an unknown command, a non-local page under a local-only grant, and any label no
// pattern matches; an empty window list refuses every window.
const CommandGrant* Acl::grant_for(std::string_view command, std::string_view window_label, bool local_page) const {
    auto it = commands.find(command);
    if (it == commands.end()) return nullptr;
    const CommandGrant& grant = it->second;
    if (grant.local_pages_only && !local_page) return nullptr;
    for (const auto& pattern : grant.windows)
        if (pattern_matches(pattern, window_label)) return &grant;
    return nullptr;
}

// Deny patterns go first, so a URL matching both lists is refused; an unknown scope number or an
// empty allow list refuses everything.
bool Acl::scope_admits(int scope, std::string_view url) const {
    auto it = scopes.find(scope);
    if (it == scopes.end()) return false;
    for (const auto& pattern : it->second.deny)
        if (pattern_matches(pattern, url)) return false;
    for (const auto& pattern : it->second.allow)
        if (pattern_matches(pattern, url)) return true;
    return false;
}

namespace {

std::string with_origin(std::string text, std::string_view origin) {
    constexpr std::string_view placeholder = "${PLATFORM_ORIGIN}";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), origin);
    return text;
}

// Each entry must be an object with a string "url"; anything else throws a json exception, which
// resolve_acl turns into an Error.
std::vector<std::string> url_list(const nlohmann::json& entries, std::string_view origin) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(with_origin(entry.at("url").get<std::string>(), origin));
    return out;
}

// "opener:allow-open-url" names the plugin "opener"; the identifier of its
// command "open_url" is "plugin:opener|open_url". A set without an area
// ("allow-open-figure") holds the application's own commands, named as they
// are called.
std::string command_identifier(std::string_view set_name, std::string_view command) {
    const size_t colon = set_name.find(':');
    if (colon == std::string_view::npos) return std::string(command);
    // Only the text before the first colon names the plugin; what follows it does not enter the
    // identifier.
    return "plugin:" + std::string(set_name.substr(0, colon)) + "|" + std::string(command);
}

}  // namespace

Result<Acl> resolve_acl(std::string_view capability_json, std::string_view manifests_json,
                        std::string_view platform_origin) {
    try {
        const auto capability = nlohmann::json::parse(capability_json);
        const auto manifests = nlohmann::json::parse(manifests_json);
        // The set's windows and local flag apply to every permission; missing keys throw and end
        // in the Error below.
        const auto windows = capability.at("windows").get<std::vector<std::string>>();
        const bool local = capability.at("local").get<bool>();
        Acl acl;
        for (const auto& permission : capability.at("permissions")) {
            // A permission is either a bare name or an object with "identifier" and optional
            // "windows", "allow" and "deny".
            const bool detailed = permission.is_object();
            const std::string name = detailed ? permission.at("identifier").get<std::string>() : permission.get<std::string>();
            // The first unknown name stops resolution; no partial Acl is returned.
            if (!manifests.contains(name)) return Error{"unknown permission `" + name + "`"};
            // A permission may be granted to fewer windows than the set's.
            const auto granted_to = detailed ? permission.value("windows", windows) : windows;
            std::optional<int> scope;
            if (detailed && (permission.contains("allow") || permission.contains("deny"))) {
                // Scopes are numbered from 1 in the order their permissions appear, so the second
                // scoped permission gets 2.
                scope = static_cast<int>(acl.scopes.size()) + 1;
                acl.scopes[*scope] = UrlScope{url_list(permission.value("allow", nlohmann::json::array()), platform_origin),
                                              url_list(permission.value("deny", nlohmann::json::array()), platform_origin)};
            }
            // Every command of the set shares one grant; if two sets yield the same identifier,
            // the later permission's grant replaces the earlier one.
            for (const auto& command : manifests.at(name))
                acl.commands[command_identifier(name, command.get<std::string>())] = CommandGrant{granted_to, local, scope};
        }
        return acl;
    } catch (const nlohmann::json::exception& error) {
        // Parse errors, missing keys and wrong types all arrive here with the library's message.
        return Error{std::string("invalid permission data: ") + error.what()};
    }
}

Result<Acl> app_acl() {
    // The platform's web origin fills every "${PLATFORM_ORIGIN}" in scope URLs.
    return resolve_acl(embedded::app_capability_json(), embedded::capability_manifests_json(), platform_web_origin());
}

}  // namespace corvanta
