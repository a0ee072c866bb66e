#pragma once
// In-process window tests: the test program builds the real application and
// runs the tests inside its event loop, so windows, pages and scripts are the
// real ones. Waiting means turning the loop until something has happened.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"

namespace corvanta::gui {

desktop::App& app();

// Where the package commands find the platform: a port held for the first
// server a test starts on it (connections wait until then).
uint16_t platform_port();

// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Evaluates a script in the window and waits for its value as JSON text.
corvanta::Result<std::string> evaluate(const desktop::Window& window, const std::string& script);

// Waits until the window with this label is gone.
bool wait_closed(std::string_view label);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// What the recording URL opener was handed since the log was last cleared:
// one line per call.
std::string opener_log();
void clear_opener_log();

// The web processes this program started (WebKit may start them through a
// sandbox launcher, so descendants, not only children).
std::vector<pid_t> web_processes();

// The resident memory of this program and of every process it started (the
// web views' processes, WebKit's network process), in bytes.
size_t memory_in_use();

// How a command called from page script through the bridge settled.
struct CommandOutcome {
    bool resolved = false;
    nlohmann::json value;  // the result, or the rejection text
};
CommandOutcome call_command(const desktop::Window& window, const std::string& command,
                            const nlohmann::json& args = nlohmann::json::object());

// Tests that use the two windows: they open on demand and are closed after
// each test.
class WindowsTest : public ::testing::Test {
protected:
    desktop::Window main_window();
    desktop::Window splash_window();
    void TearDown() override;
};

}  // namespace corvanta::gui
