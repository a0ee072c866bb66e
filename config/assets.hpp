#pragma once
// The web interface's files, stored brotli-compressed in the program image and
// served at our own origin.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_response.hpp"

namespace corvanta {

class EmbeddedAssets {
public:
    using Files = std::map<std::string_view, std::span<const uint8_t>, std::less<>>;
    using InlineHashes = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

    EmbeddedAssets(Files files, std::vector<std::string_view> global_hashes, InlineHashes inline_hashes)
        : files_(std::move(files)),
          global_hashes_(std::move(global_hashes)),
          inline_hashes_(std::move(inline_hashes)) {}

    // The unpacked bytes for a key such as "/index.html", or nothing.
    std::optional<std::string> file(std::string_view key) const;
    // The global hashes followed by the key's own inline hashes.
    std::vector<std::string> hashes(std::string_view key) const;
    // Stored (compressed) bytes for a key; empty when absent.
    std::span<const uint8_t> stored(std::string_view key) const;
    const Files& files() const { return files_; }

private:
    Files files_;
    std::vector<std::string_view> global_hashes_;
    InlineHashes inline_hashes_;
};

// The table made from the web build at build time.
EmbeddedAssets embedded_assets();
// "'sha256-<base64>'" of the embedded script.
extern const std::string_view CSP_SCRIPT_HASH;

// Unpacks one brotli stream; nothing if it is not a valid, complete stream.
std::optional<std::string> brotli_unpack(std::span<const uint8_t> stored);

// Adds the hashes to the policy's script sources (after 'self').
std::string policy_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes);

// The answer for a request path at our origin: the file with its content type
// and, for a page, the policy with the hashes; 404 when nothing is stored.
HttpResponse serve_embedded(const EmbeddedAssets& assets, std::string_view csp, std::string_view path);

}  // namespace corvanta
