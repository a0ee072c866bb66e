#pragma once
// The only way native code writes into the splash page. Fire-and-forget:
// nothing here reports back or fails the caller.
#include <optional>
#include <string_view>

#include "desktop/app.hpp"

namespace corvanta {

std::optional<desktop::Window> find_splash(const desktop::App& app);
void push_splash_status(const desktop::App& app, std::string_view text);
void push_splash_error(const desktop::App& app, std::string_view text, std::string_view log_path);

// The exit status of a launch that ended on a start-up failure.
inline constexpr int STARTUP_FAILED_STATUS = 1;
// Start-up failed: the splash shows why, and the app ends with
// STARTUP_FAILED_STATUS once the user closes it.
void show_startup_failure(const desktop::App& app, std::string_view text, std::string_view log_path);

}  // namespace corvanta
