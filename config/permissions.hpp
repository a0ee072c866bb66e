#pragma once
// Which desktop-layer commands page script may call, from which windows and
// pages: the application's permission set, resolved against the manifests
// that say which commands each named set holds.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace corvanta {

struct UrlScope {
    std::vector<std::string> allow;  // URL patterns; "*" matches any run of characters
    std::vector<std::string> deny;
};

struct CommandGrant {
    std::vector<std::string> windows;  // window-label patterns
    bool local_pages_only = true;      // only pages the application serves itself
    std::optional<int> scope;          // number of the command's scope, if any
};

struct Acl {
    // Ordered by command identifier, e.g. "plugin:window|inner_size".
    std::map<std::string, CommandGrant, std::less<>> commands;
    std::map<int, UrlScope> scopes;

    // Whether the set grants the command to any window at all.
    bool names(std::string_view command) const;
    // The grant that covers this call, or nullptr: refused.
    const CommandGrant* grant_for(std::string_view command, std::string_view window_label, bool local_page) const;
    // Whether the URL passes the scope: matches an allow entry and no deny entry.
    bool scope_admits(int scope, std::string_view url) const;
};

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// A glob where "*" matches any run of characters (also none).
bool pattern_matches(std::string_view pattern, std::string_view text);

// Resolves a permission set against the manifests; "${PLATFORM_ORIGIN}" in
// scope URLs stands for the platform's web origin.
Result<Acl> resolve_acl(std::string_view capability_json, std::string_view manifests_json,
                        std::string_view platform_origin);

// The application's own permission set, as built into the program.
Result<Acl> app_acl();

}  // namespace corvanta
