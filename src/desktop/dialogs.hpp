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

}  // namespace desktop
