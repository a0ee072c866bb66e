#pragma once
// The main window: the embedded web interface with its boot configuration.
#include <string>

#include "desktop/app.hpp"

namespace corvanta {

inline constexpr std::string_view MAIN_LABEL = "main";

desktop::WindowSpec main_window_spec(std::string init_script);

// Posted once by the engine thread after a successful health wait.
void open_main_window(desktop::App app);

}  // namespace corvanta
