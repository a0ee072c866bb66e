/*
 * Assembles the application context from build constants. The version string is parsed strictly,
 * the permission set is resolved from embedded JSON, and the content security policy is built
 * around the platform's web origin. The window icon is accepted only if it unpacks to exactly one
 * 512 x 512 RGBA frame. generated_context takes the asset table by value and moves it into a
 * heap-owned slot of the result.
 */
#include "context.hpp"

#include <charconv>

#include "identity.hpp"

namespace corvanta {

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// A cursor walks the text: each part is read by from_chars, parts two and three must follow a dot,
// and nothing may follow the patch number. "1.20.3" gives 1, 20, 3; "1.02.3", "1.2" and "1.2.3-rc"
// fail.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // A lone "0" passes the leading-zero check, which needs a digit after the zero; a part too
    // large for unsigned fails through result_out_of_range.
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // An empty text still reaches from_chars for the first part, which reports
            // invalid_argument and fails there.
            if (at == end || *at != '.') return Error{"invalid version: " + std::string(text)};
            ++at;
        }
        // No leading zeros, no signs: the strict semantic-version form.
        if (at != end && *at == '0' && at + 1 != end && *(at + 1) >= '0' && *(at + 1) <= '9')
            return Error{"invalid version: " + std::string(text)};
        auto [next, ec] = std::from_chars(at, end, *parts[i]);
        if (ec != std::errc() || next == at) return Error{"invalid version: " + std::string(text)};
        at = next;
    }
    // Trailing text such as "-rc" or ".4" is rejected here.
    if (at != end) return Error{"invalid version: " + std::string(text)};
    return version;
}

std::optional<std::string> window_icon_pixels(std::span<const uint8_t> stored) {
    auto pixels = brotli_unpack(stored);
    // The expected length is 512 * 512 * 4 = 1,048,576 bytes; a whole stream of any other length
    // is refused too.
    if (!pixels || pixels->size() != WINDOW_ICON_BYTES) return std::nullopt;
    return pixels;
}

std::string platform_web_origin() {
    std::string_view base = PLATFORM_API_BASE;
    constexpr std::string_view suffix = "/api";
    // Only a final "/api" is removed, so "<origin>/api" becomes "<origin>" and a base without it
    // comes back unchanged.
    if (base.ends_with(suffix)) base.remove_suffix(suffix.size());
    return std::string(base);
}

std::string app_csp() {
    const std::string platform = platform_web_origin();
    return "default-src 'self'; "
           "connect-src 'self' " + platform + " http://127.0.0.1:*; "
           "img-src 'self' data: blob: http://127.0.0.1:*; "
           "style-src 'self' 'unsafe-inline' " + std::string(FONT_STYLESHEET_ORIGIN) + "; "
           "font-src " + std::string(FONT_FILE_ORIGIN) + " data:";
}

Result<AppContext> generated_context(EmbeddedAssets assets) {
    AppConfig config{
        .product_name = std::string(PRODUCT_NAME),
        .version = std::string(APP_VERSION),
        .identifier = std::string(APP_IDENTIFIER),
        .csp = app_csp(),
        .bundle_icons = {"icons/icon.icns", "icons/icon.ico"},
    };
    // The config keeps the raw string, but parsing it here means a malformed build version stops
    // context creation.
    auto version = parse_semantic_version(APP_VERSION);
    if (!version) return Error{version.error()};
    PackageInfo package{
        .name = std::string(PRODUCT_NAME),
        .version = *version,
        .authors = "",
        .description = "",
        .package_name = std::string(PACKAGE_NAME),
    };
    auto permissions = app_acl();
    // Errors come back in order: version first, then permissions; the built config is dropped on
    // either failure.
    if (!permissions) return Error{permissions.error()};
    return AppContext{
        .config = std::move(config),
        .package = std::move(package),
        .window_icon = window_icon(),
        .assets = std::make_unique<EmbeddedAssets>(std::move(assets)),
        .permissions = std::move(*permissions),
    };
}

}  // namespace corvanta
