#pragma once
#include "desktop/app.hpp"

namespace corvanta {

// The set-up hook: opens the splash window, then starts the engine thread.
// A thread that cannot be started ends the process (status 101).
void open_splash(desktop::App app);

desktop::WindowSpec splash_window_spec();

}  // namespace corvanta
