#pragma once
// The splash window: its page, served over the custom scheme, and the two ways
// native code writes into it.
#include <string>
#include <string_view>

#include "util/http_response.hpp"

namespace corvanta {

inline constexpr std::string_view SPLASH_SCHEME = "trenq";
inline constexpr std::string_view SPLASH_URL = "trenq://localhost/splash";
inline constexpr std::string_view SPLASH_LABEL = "splash";
inline constexpr std::string_view INITIAL_STATUS = "引擎启动中…";
inline constexpr std::string_view FAILURE_STATUS = "引擎启动失败";

// The splash page with its three values filled in.
std::string render_splash_html();

// The scheme's answer for a request path: the page at "/" and "/splash"
// (an empty path counts as "/"), "not found" everywhere else.
HttpResponse serve_splash(std::string_view path);

// The text as a compact JSON string literal; "\"\"" if it cannot be encoded
// (invalid UTF-8).
std::string js_string_literal(std::string_view text);

// The scripts that the pushes evaluate in the splash page.
std::string splash_status_script(std::string_view text);
std::string splash_error_script(std::string_view text, std::string_view log_path);

}  // namespace corvanta
