#pragma once
// The desktop layer's own command areas, as page script reaches them through
// "plugin:AREA|COMMAND" within the permission set.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands.hpp"
#include "util/env.hpp"

namespace desktop::plugins {

PluginCommands app();      // the application's identity
PluginCommands opener();   // opening URLs in the system browser
PluginCommands path();     // path text and the well-known directories
PluginCommands window();   // read-only queries about our windows and monitors
PluginCommands dialog();   // modal message and file dialogs on the calling window

// Starts the system browser on the URL if it passes the one address check
// and the permission set's scope for opening URLs; `done` gets the opener's
// outcome later. Shared by the command and by link navigation.
corvanta::Status open_url_in_browser(const corvanta::Acl& acl, const std::string& url,
                                     std::function<void(corvanta::Status)> done);

}  // namespace desktop::plugins

// The path area's logic, free of GTK. Paths are POSIX text handled lexically:
// nothing here looks at the file system, so ".." after a symlink is not
// followed and a trailing "/" carries no meaning.
namespace desktop::paths {

// The last component; `ext` ("txt" or ".txt") is dropped when the name ends
// in it and something remains before it. Errors for "" and "/".
Result<std::string> basename(std::string_view path, std::string_view ext = {});
// Everything before the last component: "/a" → "/", "a" → ".". Errors for "" and "/".
Result<std::string> dirname(std::string_view path);
// The last component's extension without the dot ("a.tar.gz" → "gz"); a name
// with no dot, only a leading dot (".profile") or a trailing dot has none.
Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
// "." and ".." resolved and slashes collapsed; ".." above the root is the
// root, leading ".." of a relative path stay; "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty segments in order, separated by "/", normalised.
std::string join(const std::vector<std::string>& segments);
// Like join, but an absolute segment starts afresh and a relative result is
// taken against `cwd`: always absolute.
std::string resolve(const std::vector<std::string>& segments, std::string_view cwd);

// What the well-known directories are made from.
struct DirectorySources {
    corvanta::EnvLookup env;                                             // HOME, TMPDIR
    std::optional<std::string> resource_dir;                             // the installed resources
    std::function<std::optional<std::string>(const std::string&)> read;  // a text file, if readable
};

// The names resolve_directory accepts:
//   home      $HOME                      temp       $TMPDIR, else /tmp
//   data      ~/.local/share             config     ~/.config          cache    ~/.cache
//   appData   data/<identifier>          appConfig  config/<identifier>
//   appCache  cache/<identifier>         appLog     appData/logs
//   document, download, desktop: the user's folders as named in
//             ~/.config/user-dirs.dirs, else ~/Documents, ~/Downloads, ~/Desktop
//   resource  the installed application's resource directory
// XDG_*_HOME are not consulted: the application keeps its own data (page
// storage) under ~/.local/share/<identifier>, and appData must name that place.
const std::vector<std::string_view>& directory_names();
Result<std::string> directory(std::string_view name, const DirectorySources& sources);

}  // namespace desktop::paths
