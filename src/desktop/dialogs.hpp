#pragma once
// Native dialogs that the application's own commands open.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.hpp"

namespace desktop {

// Main thread: asks for a folder in a native chooser, modal to the window
// labelled `owner` (the event loop keeps running meanwhile); the chosen
// folder, or nullopt when the user cancelled.
std::optional<std::string> choose_folder(const App& app, std::string_view owner, const std::string& title);

// Before the application is built, when start-up cannot go on: shows
// `message`, with `detail` in smaller type below it, in a plain message
// dialog (no web view) and returns once the user has closed it (its close
// button, Return or Escape). False when no display can be opened: nothing
// was shown, and the caller's line on standard error is all there is.
bool show_startup_failure_dialog(const std::string& message, const std::string& detail);

}  // namespace desktop
