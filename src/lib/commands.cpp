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

// Decodes one UTF-8 character at `at`; returns its length (1 for a stray byte).
size_t decode(std::string_view text, size_t at, char32_t& out) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(at);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (at + len > text.size()) len = 1;
    out = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) out = (out << 6) | (byte(at + k) & 0x3F);
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        size_t len = decode(text, begin, c);
        if (!is_white_space(c)) break;
        begin += len;
    }
    size_t end = begin, at = begin;
    while (at < text.size()) {
        char32_t c;
        size_t len = decode(text, at, c);
        at += len;
        if (!is_white_space(c)) end = at;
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
