#pragma once
// In-process window tests: the test program builds the real application and
// runs the tests inside its event loop, so windows, pages and scripts are the
// real ones. Waiting means turning the loop until something has happened.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/app.hpp"

namespace corvanta::gui {

desktop::App& app();

// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Evaluates a script in the window and waits for its value as JSON text.
corvanta::Result<std::string> evaluate(const desktop::Window& window, const std::string& script);

// Waits until the window with this label is gone.
bool wait_closed(std::string_view label);

}  // namespace corvanta::gui
