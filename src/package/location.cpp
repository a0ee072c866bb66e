#include "package/location.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "util/text.hpp"

namespace corvanta::package {

namespace {

constexpr size_t MAX_SEGMENT_BYTES = 200;
// A segment cut to fit ends with this mark and as many hex digits of the
// whole id's SHA-256: "%" is always followed by two hex digits in an uncut
// segment, so no uncut segment can take a cut one's name.
constexpr std::string_view CUT_MARK = "%~";
constexpr size_t CUT_DIGEST_DIGITS = 16;
// The longest extension (with its ".") that a cut file name keeps.
constexpr size_t MAX_KEPT_EXTENSION_BYTES = 16;

void append_escaped(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

bool escaped_in_segment(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%'; }

// Percent-decoding as the page's decodeURIComponent does it: nullopt for a
// broken escape or a result that is not UTF-8.
std::optional<std::string> percent_decoded(std::string_view text) {
    g_autofree char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (decoded == nullptr || !g_utf8_validate(decoded, -1, nullptr)) return std::nullopt;
    // A "%00" would end the text early: treat it as broken.
    if (std::string_view(decoded).size() != text.size() - 2 * static_cast<size_t>(std::count(text.begin(), text.end(), '%')))
        return std::nullopt;
    return std::string(decoded);
}

// Where the value of each `name = value` parameter of the header begins
// (blanks allowed around "="), in order.
std::vector<size_t> parameter_values(std::string_view header, std::string_view name) {
    std::vector<size_t> found;
    for (size_t at = find_ignoring_case(header, name); at != std::string_view::npos;
         at = find_ignoring_case(header, name, at + 1)) {
        size_t value = at + name.size();
        while (value < header.size() && is_ascii_space(header[value])) ++value;
        if (value >= header.size() || header[value] != '=') continue;
        ++value;
        while (value < header.size() && is_ascii_space(header[value])) ++value;
        found.push_back(value);
    }
    return found;
}

// The text from `start` up to the first of `stops` (or the end).
std::string_view up_to(std::string_view text, size_t start, std::string_view stops) {
    const size_t end = text.find_first_of(stops, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The escaped form of the id's first whole characters (and escapes) that fit
// in `budget` bytes.
std::string escaped_within(std::string_view id, size_t budget) {
    std::string out;
    for (size_t at = 0; at < id.size();) {
        std::string piece;
        char32_t ignored;
        const size_t length = decode_utf8(id, at, ignored);
        const auto byte = static_cast<unsigned char>(id[at]);
        if (length == 0 || escaped_in_segment(byte) || (at == 0 && byte == '.')) {
            append_escaped(piece, byte);
            at += 1;
        } else {
            piece.assign(id.substr(at, length));
            at += length;
        }
        // Whole characters and escapes only, so that a cut leaves valid text.
        if (out.size() + piece.size() > budget) break;
        out += piece;
    }
    return out;
}

}  // namespace

std::string safe_segment(std::string_view id) {
    const std::string whole = escaped_within(id, std::string::npos);
    if (whole.size() <= MAX_SEGMENT_BYTES) return whole.empty() ? "_" : whole;
    // Cut to fit: the digest of the whole id keeps distinct ids distinct, and
    // a file name keeps its extension.
    const size_t dot = whole.rfind('.');
    const std::string extension =
        dot != std::string::npos && whole.size() - dot <= MAX_KEPT_EXTENSION_BYTES ? whole.substr(dot) : "";
    g_autofree char* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(id.data()),
                                                          id.size());
    const std::string tail = std::string(CUT_MARK) + std::string(digest, CUT_DIGEST_DIGITS) + extension;
    return escaped_within(id, MAX_SEGMENT_BYTES - tail.size()) + tail;
}

std::string abbreviated_hash(std::string_view hash) {
    if (hash.size() <= 20) return std::string(hash);
    return std::string(hash.substr(0, 10)) + "…" + std::string(hash.substr(hash.size() - 8));
}

std::string file_name_from_disposition(const std::optional<std::string>& header, std::string_view fallback) {
    if (!header) return std::string(fallback);
    const std::string_view text = *header;
    // filename*=UTF-8''{percent-encoded}: the first such parameter.
    for (size_t value : parameter_values(text, "filename*")) {
        if (find_ignoring_case(text.substr(value, 7), "UTF-8''") != 0) continue;
        auto name = percent_decoded(trim_ascii_space(up_to(text, value + 7, ";")));
        if (name && !name->empty()) return *name;
        break;  // broken: the plain form is tried
    }
    // filename=value or filename="value": the first one.
    const auto plain = parameter_values(text, "filename");
    if (!plain.empty()) {
        const size_t value = plain.front() + (plain.front() < text.size() && text[plain.front()] == '"' ? 1 : 0);
        if (auto name = trim_ascii_space(up_to(text, value, "\";")); !name.empty()) return std::string(name);
    }
    return std::string(fallback);
}

std::string fallback_file_name(const PackageRef& ref) {
    return (ref.package_id.empty() ? ref.dataset_id : ref.package_id) + ".zip";
}

std::string url_component(std::string_view text) {
    const std::string whole(text);
    // Only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay.
    g_autofree char* escaped = g_uri_escape_string(whole.c_str(), "!~*'()", FALSE);
    return escaped;
}

std::string content_url(std::string_view platform_base, std::string_view dataset_id) {
    return std::string(platform_base) + "/research/datasets/" + url_component(dataset_id) + "/download/content";
}

PackageLocation package_location(std::string_view data_root, const PackageRef& ref) {
    const std::string package = ref.package_id.empty() ? abbreviated_hash(ref.sha256) : ref.package_id;
    const std::string relative = "projects/" + safe_segment(ref.project_id) + "/datasets/" + safe_segment(package);
    // An empty or relative data root is taken from the working directory, as the engine takes it.
    std::error_code ignored;
    const std::filesystem::path root =
        std::filesystem::absolute(data_root.empty() ? std::string(".") : std::string(data_root), ignored).lexically_normal();
    return {(root / relative).string(), relative + "/"};
}

std::string partial_path(const std::string& dir, std::string_view sha256) {
    return join_path(dir, "." + safe_segment(sha256).substr(0, 64) + ".part");
}

}  // namespace corvanta::package
