/*
 * Turns the compressed asset table into HTTP answers. A lookup by key finds the stored brotli
 * bytes, brotli_unpack inflates them in one pass, and serve_embedded wraps the result with a
 * content type chosen from the key's ending. HTML pages also get a policy whose script-src lists
 * the global hashes followed by that page's inline hashes. Nothing is cached, so every request
 * unpacks its file again.
 */
#include "assets.hpp"

#include <brotli/decode.h>

namespace corvanta {

// The whole input goes in at once and no caller buffer is offered (available_out 0, no next_out),
// so the decoder keeps output internally; each turn drains it with BrotliDecoderTakeOutput.
std::optional<std::string> brotli_unpack(std::span<const uint8_t> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    size_t available_in = stored.size();
    const uint8_t* next_in = stored.data();
    // Starting from NEEDS_MORE_OUTPUT makes the loop run at least once, even for empty input.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t available_out = 0;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
        size_t size = 0;
        const uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
        out.append(reinterpret_cast<const char*>(chunk), size);
    }
    // A truncated stream ends with NEEDS_MORE_INPUT, and bytes after the stream's end leave
    // available_in above zero; both fail, as does an ERROR result.
    bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!complete) return std::nullopt;
    return out;
}

std::span<const uint8_t> EmbeddedAssets::stored(std::string_view key) const {
    auto it = files_.find(key);
    return it == files_.end() ? std::span<const uint8_t>{} : it->second;
}

std::optional<std::string> EmbeddedAssets::file(std::string_view key) const {
    auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return brotli_unpack(it->second);
}

// Global hashes always come first, so a key with no inline entry still gets them; the views are
// copied into owned strings.
std::vector<std::string> EmbeddedAssets::hashes(std::string_view key) const {
    std::vector<std::string> out(global_hashes_.begin(), global_hashes_.end());
    if (auto it = inline_hashes_.find(key); it != inline_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

// For example, csp "default-src 'self'" with hashes {"'sha256-A'"} gives "default-src 'self';
// script-src 'self' 'sha256-A'"; an empty csp gives the directive alone.
std::string policy_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
    std::string directive = "script-src 'self'";
    for (const auto& hash : hashes) directive += " " + hash;
    std::string out(csp);
    if (!out.empty()) out += "; ";
    return out + directive;
}

namespace {

// Only three endings are recognised; any other key is served as opaque bytes.
std::string_view content_type_for(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

}  // namespace

HttpResponse serve_embedded(const EmbeddedAssets& assets, std::string_view csp, std::string_view path) {
    auto body = assets.file(path);
    // A missing key and a stored stream that fails to unpack give the same 404.
    if (!body) return {404, {{"content-type", "text/plain"}}, "not found"};
    HttpResponse response{200, {{"content-type", std::string(content_type_for(path))}}, std::move(*body)};
    // Only keys ending in .html carry the policy header; scripts and styles are served without
    // one.
    if (path.ends_with(".html"))
        response.headers.emplace_back("content-security-policy",
                                      policy_with_script_hashes(csp, assets.hashes(path)));
    return response;
}

}  // namespace corvanta
