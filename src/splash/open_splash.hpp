#pragma once
#include "desktop/app.hpp"

namespace corvanta {

#include <functional>

#include "util/result.hpp"

// The set-up hook: opens the splash window, then starts the engine thread
// through `spawn_thread`. A thread that cannot be started ends start-up
// (status 101), saying why in a message window.
void open_splash(desktop::App app,
                 const std::function<Status(size_t stack_bytes, std::function<void()> body)>& spawn_thread);

desktop::WindowSpec splash_window_spec();

}  // namespace corvanta
