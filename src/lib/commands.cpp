#include "lib/commands.hpp"

#include "context.hpp"
#include "identity.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/url_opener.hpp"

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

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One character at `at`: its length, and whether it is white space. A byte
// that is not valid UTF-8 is one character that is not.
size_t next_character(std::string_view text, size_t at, bool& white_space) {
    char32_t c = 0;
    size_t len = decode_utf8(text, at, c);
    white_space = len > 0 && is_white_space(c);
    return len > 0 ? len : 1;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    size_t begin = 0;
    bool white_space = false;
    while (begin < text.size()) {
        size_t len = next_character(text, begin, white_space);
        if (!white_space) break;
        begin += len;
    }
    size_t end = begin, at = begin;
    while (at < text.size()) {
        at += next_character(text, at, white_space);
        if (!white_space) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

bool open_external_allowed(std::string_view url) {
    const std::string origin = platform_web_origin();
    if (!origin.starts_with("https://") || !url.starts_with(origin)) return false;
    std::string_view rest = url.substr(origin.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return false;
    return url.find('\\') == std::string_view::npos && url.find('\n') == std::string_view::npos;
}

desktop::CommandReply open_external(const desktop::Invocation& call,
                                    const std::function<Status(const std::string& url)>& open) {
    auto url = desktop::string_arg(call, "url");
    if (!url) return desktop::invalid_args("url", "open_external", url.error());
    const std::string address = trim_white_space(*url);
    if (!open_external_allowed(address)) return Error{"open_external: url not in allowlist"};
    auto opened = open(address);
    if (!opened) return Error{opened.error()};
    return nlohmann::json(nullptr);
}

std::optional<desktop::CommandReply> dispatch_command(const desktop::App& app, const desktop::Invocation& call) {
    if (call.command == "engine_info")
        return engine_info(*app.state<Engine>(), app.context().package.version.text());
    if (call.command == "open_external")
        return open_external(call, [](const std::string& url) { return run_to_completion(URL_OPENER, {url}); });
    return std::nullopt;
}

}  // namespace corvanta
