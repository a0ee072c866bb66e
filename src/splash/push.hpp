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

}  // namespace corvanta
