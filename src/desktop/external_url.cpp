#include "desktop/external_url.hpp"

#include <glib.h>

#include <memory>
#include <vector>

#include "util/process.hpp"
#include "util/text.hpp"
#include "util/url_opener.hpp"

namespace desktop {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One character at `at`: its length, and whether it is white space. A byte
// that is not valid UTF-8 is one character that is not.
size_t next_character(std::string_view text, size_t at, bool& white_space) {
    char32_t c = 0;
    size_t len = corvanta::decode_utf8(text, at, c);
    white_space = len > 0 && is_white_space(c);
    return len > 0 ? len : 1;
}

// The platform origins whose pages may open in the browser: the platform's
// own, over https, and a development stand-in's on the loopback address.
bool is_trusted_origin(std::string_view origin) {
    return origin.starts_with("https://") || origin.starts_with("http://127.0.0.1:");
}

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

struct PendingOpener {
    std::string url;
    std::function<void(corvanta::Status)> done;
};

void on_opener_exited(GPid, gint wait_status, gpointer data) {
    std::unique_ptr<PendingOpener> pending(static_cast<PendingOpener*>(data));
    pending->done(corvanta::launcher_outcome(corvanta::URL_OPENER, {pending->url}, wait_status));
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

std::optional<std::string> openable_url(std::string_view url, std::string_view origin) {
    std::string address = trim_white_space(url);
    if (!is_trusted_origin(origin) || !std::string_view(address).starts_with(origin)) return std::nullopt;
    std::string_view rest = std::string_view(address).substr(origin.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
    for (char c : address)
        if (c == '\\' || is_control(c)) return std::nullopt;
    return address;
}

void open_in_browser(const std::string& url, std::function<void(corvanta::Status)> done) {
    auto pid = corvanta::spawn_launcher(corvanta::URL_OPENER, {url});
    if (!pid) return done(corvanta::Error{pid.error()});
    // The child watch reaps the opener; the loop runs on while it works (a
    // browser started in the foreground may take as long as it is open).
    g_child_watch_add(*pid, on_opener_exited, new PendingOpener{url, std::move(done)});
}

}  // namespace desktop
