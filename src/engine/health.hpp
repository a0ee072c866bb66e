#pragma once
// Waiting for the engine to answer its health probe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "util/process.hpp"

namespace corvanta {

inline constexpr int HEALTH_TIMEOUT_SECS = 180;
inline constexpr int HEALTH_STATUS_FROM_SECS = 5;
inline constexpr std::chrono::milliseconds HEALTH_PROBE_TIMEOUT{500};
inline constexpr std::chrono::milliseconds HEALTH_PAUSE{500};

struct EngineHealth {
    enum class Kind { Ready, Exited, TimedOut } kind;
    std::string exit_description;  // for Exited
};

// What the wait needs from the world; tests inject their own.
struct HealthWaitIo {
    std::function<bool()> probe;                                // true only for status 200
    std::function<std::optional<std::string>()> exited;         // the exit description once ended
    std::function<std::chrono::nanoseconds()> now;              // a monotonic clock
    std::function<void(const std::string& status)> push_status;
    std::function<void()> pause;
};

EngineHealth wait_for_engine_health(const HealthWaitIo& io);

// "引擎启动中…(7s)"
std::string waiting_status_text(int64_t seconds);


// One GET of http://127.0.0.1:<port>/local/health: a fresh client, no proxy,
// no headers of ours, no redirect followed, 500 ms for the whole request.
bool probe_engine_health(uint16_t port);

// Between probes: has the engine ended? Locks `child` only for this check.
std::optional<std::string> check_engine_exit(Engine& engine);

// CLOCK_MONOTONIC, which does not advance while the machine sleeps.
std::chrono::nanoseconds monotonic_now();
// Sleeps the whole duration even if a signal interrupts it.
void sleep_fully(std::chrono::nanoseconds duration);

}  // namespace corvanta
