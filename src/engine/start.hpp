#pragma once
// The engine thread: locate, start, wait for health, act on the outcome.
#include <functional>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "util/env.hpp"

namespace corvanta {

// How the engine thread reaches the rest of the shell.
struct EngineThreadIo {
    std::optional<std::string> resource_dir;
    std::function<void(const std::string& status)> show_status;
    // Shown with the engine's log, where that can say more (`see_log`);
    // without it where the engine never ran or no log was made.
    std::function<void(const std::string& error, bool see_log)> show_error;
    std::function<void()> engine_ready;                          // opens the main window
};

void start_engine(Engine& engine, const EngineThreadIo& io, const EnvLookup& env = process_env);

}  // namespace corvanta
