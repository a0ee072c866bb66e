/*
 * Implements the path area's commands as pure text operations on POSIX paths, plus resolution of
 * named well-known directories. basename, dirname and extname all work from the last non-slash
 * component. normalize is the last step of join, resolve and most directory answers, so all of
 * those return normalised text. directory reaches the environment and the disk only through
 * DirectorySources, which the resolve_directory handler fills from the process environment, the
 * App's resource directory and read_text_file. The handlers in path() validate arguments, call
 * these functions, and answer with JSON or the error text.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"
#include "identity.hpp"

namespace desktop::paths {

namespace {

using corvanta::Error;

// Splits on '/' and drops empty pieces, so "/a//b/" gives {"a", "b"}. Letting start reach
// path.size() keeps the piece after the last slash; start past the end stops the loop.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The last component, or the reason there is none.
Result<std::string_view> last_component(std::string_view path) {
    // Trailing slashes are ignored: "a/b//" has end at 'b' (index 2), the slash before it at 1,
    // and gives "b". A path made only of slashes has no component.
    if (path.empty()) return Error{"path is empty"};
    size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return Error{"path `" + std::string(path) + "` has no file name"};
    size_t slash = path.rfind('/', end);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

}  // namespace

Result<std::string> basename(std::string_view path, std::string_view ext) {
    auto name = last_component(path);
    if (!name) return Error{name.error()};
    // An empty ext means nothing is stripped.
    if (ext.starts_with('.')) ext.remove_prefix(1);
    // A name that is nothing but the extension (".txt") keeps it.
    if (!ext.empty() && name->size() > ext.size() + 1 && name->ends_with(ext) &&
        (*name)[name->size() - ext.size() - 1] == '.')
        return std::string(name->substr(0, name->size() - ext.size() - 1));
    return std::string(*name);
}

// Trailing slashes are skipped first, and then so is the run of slashes before the last component.
// "/a//b" gives "/a", "a/b/" gives "a", "/a" gives "/", and "a" gives ".".
Result<std::string> dirname(std::string_view path) {
    if (path.empty()) return Error{"path is empty"};
    size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return Error{"path `" + std::string(path) + "` has no parent"};
    size_t slash = path.rfind('/', end);
    if (slash == std::string_view::npos) return std::string(".");
    size_t parent_end = path.find_last_not_of('/', slash);
    if (parent_end == std::string_view::npos) return std::string("/");
    return std::string(path.substr(0, parent_end + 1));
}

Result<std::string> extname(std::string_view path) {
    auto name = last_component(path);
    if (!name) return Error{name.error()};
    // The last dot counts, so "a.tar.gz" gives "gz". "a." (dot at the end) and ".profile" (dot at
    // index 0) give an error.
    size_t dot = name->rfind('.');
    // A leading dot marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size())
        return Error{"path `" + std::string(path) + "` has no extension"};
    return std::string(name->substr(dot + 1));
}

// Only a leading slash makes a path absolute.
bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// Example: "/../a/./b/../c" becomes "/a/c", and "../x/.." keeps its leading ".." and becomes "..".
// A result with no parts, such as "a/..", becomes ".".
std::string normalize(std::string_view path) {
    const bool absolute = is_absolute(path);
    std::vector<std::string_view> kept;
    for (std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." cancels the previous real component but never another "..". Otherwise it is
            // dropped at the root of an absolute path, or kept in a relative one.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string text = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) text += '/';
        text += kept[i];
    }
    return text.empty() ? "." : text;
}

// Empty segments are skipped so they add no separator. An absolute later segment does not restart
// the path: {"a", "/b"} gives "a//b", which normalises to "a/b".
std::string join(const std::vector<std::string>& segments) {
    std::string text;
    for (const auto& segment : segments) {
        if (segment.empty()) continue;
        if (!text.empty()) text += '/';
        text += segment;
    }
    return normalize(text);
}

// The path starts from cwd and an absolute segment replaces everything before it. With cwd
// "/home/u", {"a", "../b"} gives "/home/u/a/../b", which normalises to "/home/u/b".
std::string resolve(const std::vector<std::string>& segments, std::string_view cwd) {
    std::string text(cwd);
    for (const auto& segment : segments) {
        if (segment.empty()) continue;
        if (is_absolute(segment)) {
            text = segment;
        } else {
            text += '/';
            text += segment;
        }
    }
    return normalize(text);
}

namespace {

// One entry of user-dirs.dirs (`XDG_DOWNLOAD_DIR="$HOME/Downloads"`), as
// xdg-user-dirs writes it: quoted, backslash-escaped, relative to $HOME or absolute.
std::optional<std::string> user_dir_entry(const std::string& text, std::string_view key, const std::string& home) {
    std::istringstream lines(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line)) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        if (!rest.starts_with("=\"")) continue;
        rest.remove_prefix(2);
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            // A backslash takes the next character literally. A backslash at the very end is
            // copied as itself, and the line then has no closing quote.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        // A value without its closing quote is ignored, and an earlier match still stands.
        if (!closed) continue;
        std::string_view v = value;
        // substr(5) drops "$HOME", so "$HOME/Downloads" becomes home + "/Downloads". Values like
        // "$HOMEX" and other relative values are not used.
        if (v == "$HOME" || v.starts_with("$HOME/")) {
            found = home + std::string(v.substr(5));
        } else if (is_absolute(v)) {
            found = value;
        }
        // The last valid line wins, as in a shell that sources the file.
    }
    return found;
}

// name is the command's directory name, key the user-dirs.dirs variable, and fallback the folder
// under HOME used when no entry is found.
struct UserDir {
    std::string_view name;
    std::string_view key;
    std::string_view fallback;
};
constexpr UserDir USER_DIRS[] = {
    {"document", "XDG_DOCUMENTS_DIR", "Documents"},
    {"download", "XDG_DOWNLOAD_DIR", "Downloads"},
    {"desktop", "XDG_DESKTOP_DIR", "Desktop"},
};

}  // namespace

// The accepted names, used to validate requests and, in resolve_directory, to list the choices in
// the error.
const std::vector<std::string_view>& directory_names() {
    static const std::vector<std::string_view> names = {
        "appCache", "appConfig", "appData", "appLog", "cache",    "config", "data",
        "desktop",  "document",  "download", "home",  "resource", "temp",
    };
    return names;
}

Result<std::string> directory(std::string_view name, const DirectorySources& sources) {
    // temp and resource are answered before the HOME check, so they work without HOME.
    if (name == "temp") return normalize(corvanta::temp_dir(sources.env));
    if (name == "resource") {
        if (!sources.resource_dir) return Error{"cannot find the application's resource directory"};
        return normalize(*sources.resource_dir);
    }
    bool known = false;
    // Unknown names are refused before HOME is read, so they get "unknown directory" even when
    // HOME is unset.
    for (auto n : directory_names()) known = known || n == name;
    if (!known) return Error{"unknown directory `" + std::string(name) + "`"};

    auto home = sources.env("HOME");
    // An empty HOME is treated like an unset one.
    if (!home || home->empty()) return Error{"cannot find the home directory: HOME is not set"};
    const std::string id(corvanta::APP_IDENTIFIER);
    const std::string data = join({*home, std::string(corvanta::USER_DATA_DIR)});
    const std::string config = join({*home, ".config"});
    const std::string cache = join({*home, ".cache"});

    if (name == "home") return normalize(*home);
    if (name == "data") return data;
    if (name == "config") return config;
    if (name == "cache") return cache;
    if (name == "appData") return join({data, id});
    if (name == "appConfig") return join({config, id});
    if (name == "appCache") return join({cache, id});
    if (name == "appLog") return join({data, id, "logs"});
    for (const auto& dir : USER_DIRS) {
        if (name != dir.name) continue;
        // The file is read again on each request. If there is no reader or the file cannot be
        // read, the fallback is used.
        auto text = sources.read ? sources.read(join({config, "user-dirs.dirs"})) : std::nullopt;
        if (text)
            if (auto entry = user_dir_entry(*text, dir.key, normalize(*home))) return normalize(*entry);
        return join({*home, std::string(dir.fallback)});
    }
    return Error{"unknown directory `" + std::string(name) + "`"};
}

}  // namespace desktop::paths

namespace desktop::plugins {

namespace {

using corvanta::Error;

// Unlike the optional arguments, a missing key is an error. The first item that is not a string is
// reported by its index.
Result<std::vector<std::string>> string_list(const Invocation& call, std::string_view key) {
    if (!call.args.is_object() || !call.args.contains(key)) return Error{"missing field `" + std::string(key) + "`"};
    const json& value = call.args.at(std::string(key));
    if (!value.is_array()) return Error{"invalid type: expected a sequence of strings"};
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string())
            return Error{"invalid type: item " + std::to_string(items.size()) + " is not a string"};
        items.push_back(item.get<std::string>());
    }
    return items;
}

CommandReply text_reply(const Result<std::string>& text) {
    if (!text) return Error{text.error()};
    return json(*text);
}

// A handler taking the one string argument `path`.
template <typename F>
std::function<CommandReply(const App&, const Invocation&)> on_path(std::string name, F f) {
    return [name = std::move(name), f](const App&, const Invocation& call) -> CommandReply {
        auto path = string_arg(call, "path");
        if (!path) return invalid_args("path", name, path.error());
        return f(*path);
    };
}

// Reads the whole file as bytes; nullopt when it cannot be opened.
std::optional<std::string> read_text_file(const std::string& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

PluginCommands path() {
    return {
        {"basename",
         [](const App&, const Invocation& call) -> CommandReply {
             auto path = string_arg(call, "path");
             if (!path) return invalid_args("path", "basename", path.error());
             auto ext = optional_string_arg(call, "ext");
             if (!ext) return invalid_args("ext", "basename", ext.error());
             // An absent ext becomes "", so nothing is stripped.
             return text_reply(paths::basename(*path, ext->value_or("")));
         }},
        {"dirname", on_path("dirname", [](const std::string& p) { return text_reply(paths::dirname(p)); })},
        {"extname", on_path("extname", [](const std::string& p) { return text_reply(paths::extname(p)); })},
        {"is_absolute", on_path("is_absolute", [](const std::string& p) -> CommandReply { return json(paths::is_absolute(p)); })},
        {"normalize", on_path("normalize", [](const std::string& p) -> CommandReply { return json(paths::normalize(p)); })},
        {"join",
         [](const App&, const Invocation& call) -> CommandReply {
             auto segments = string_list(call, "paths");
             if (!segments) return invalid_args("paths", "join", segments.error());
             return json(paths::join(*segments));
         }},
        {"resolve",
         [](const App&, const Invocation& call) -> CommandReply {
             auto segments = string_list(call, "paths");
             if (!segments) return invalid_args("paths", "resolve", segments.error());
             std::error_code error;
             // The error_code overload turns a failure into an error reply instead of a thrown
             // exception.
             auto cwd = std::filesystem::current_path(error);
             if (error) return Error{"cannot read the current directory: " + error.message()};
             return json(paths::resolve(*segments, cwd.string()));
         }},
        {"resolve_directory",
         [](const App& a, const Invocation& call) -> CommandReply {
             auto name = string_arg(call, "directory");
             if (!name) return invalid_args("directory", "resolve_directory", name.error());
             auto sub = optional_string_arg(call, "path");
             if (!sub) return invalid_args("path", "resolve_directory", sub.error());
             // The name is checked here as well so that the error lists every accepted name, which
             // directory()'s own message does not.
             bool known = false;
             for (auto n : paths::directory_names()) known = known || n == *name;
             if (!known) {
                 std::string expected;
                 for (auto n : paths::directory_names())
                     expected += (expected.empty() ? "`" : ", `") + std::string(n) + "`";
                 return invalid_args("directory", "resolve_directory",
                                     "unknown directory `" + *name + "`, expected one of " + expected);
             }
             auto base = paths::directory(
                 *name, {.env = corvanta::process_env, .resource_dir = a.resource_dir(), .read = read_text_file});
             if (!base) return Error{base.error()};
             // An absent or empty `path` answers with the directory itself. Otherwise the two are
             // joined and normalised, so appLog with "x/../a.log" gives the log folder plus
             // "a.log".
             if (!*sub || (*sub)->empty()) return json(*base);
             return json(paths::join({*base, **sub}));
         }},
    };
}

}  // namespace desktop::plugins
