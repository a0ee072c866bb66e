#pragma once
// The application context: the fixed values handed to the desktop layer when
// the application is built. Everything here is a constant of the build.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets.hpp"
#include "permissions.hpp"
#include "util/result.hpp"

namespace corvanta {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text() const;
};
// Plain "MAJOR.MINOR.PATCH"; anything else (pre-release, build metadata, junk) fails.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string csp;
    std::vector<std::string> bundle_icons;
};

inline constexpr int WINDOW_ICON_SIZE = 512;
inline constexpr size_t WINDOW_ICON_BYTES = 512 * 512 * 4;
// 512 x 512 RGBA, rows from the top, stored in the program image as one
// brotli stream.
std::span<const uint8_t> window_icon();
// The icon's pixels, unpacked; nothing if the stored stream is not whole.
std::optional<std::string> window_icon_pixels(std::span<const uint8_t> stored = window_icon());

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::span<const uint8_t> window_icon;
    std::unique_ptr<EmbeddedAssets> assets;
    Acl permissions;
};

// The platform's web origin: PLATFORM_API_BASE without its final "/api".
std::string platform_web_origin();

// The content security policy of our pages, without script-src: scripts fall
// under default-src, to which the served page adds the script's hash.
std::string app_csp();

// Builds the context from its constant parts; fails only if a constant does
// not parse.
Result<AppContext> generated_context(EmbeddedAssets assets);

}  // namespace corvanta
