#pragma once
// The shared engine record: where the engine keeps its data, the loopback port
// it listens on, the per-launch boot token, and the engine process once it runs.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/env.hpp"
#include "util/result.hpp"

namespace corvanta {

// The engine's process-group id (equal to its pid), 0 when there is none.
// Whoever signals the group first swaps it to 0, so it is signalled at most
// once; safe to use from a signal handler.
extern std::atomic<int32_t> ENGINE_PGID;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// A started engine process: its pid and, once known, its wait status.
struct ChildProcess {
    pid_t pid = 0;
    std::optional<int> wait_status;
};

struct Engine {
    std::string token;
    std::string data_root;
    std::string log_path;
    uint16_t port = 0;

    // The only field that changes after creation. Held briefly by the engine
    // thread, and across the final blocking wait by Engine::shutdown.
    std::mutex child_lock;
    std::optional<ChildProcess> child;
    // Set by shutdown, under child_lock: once the application is ending no
    // engine may start, so none can be left running behind it.
    bool stopped = false;

    // Stop the engine at an orderly exit: SIGTERM to its group (unless that
    // already happened), then wait until the engine process has ended.
    void shutdown();
};

// TRENQ_DATA_ROOT if present (unchanged, even empty); else HOME joined with the
// per-user data folder and the product name; else the temporary directory
// joined with the product name.
std::string resolve_data_root(const EnvLookup& env = process_env);

// The data root joined with "logs/engine.log".
std::string engine_log_path(const std::string& data_root);

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
Result<uint16_t> pick_free_port();

// A source of uniformly random 32-bit words.
using RandomWords = std::function<Result<uint32_t>()>;
// Words from the operating system's CSPRNG (getrandom), buffered.
RandomWords os_random_words();

inline constexpr size_t BOOT_TOKEN_LENGTH = 43;
// 43 symbols of A-Z a-z 0-9, each drawn uniformly by rejection sampling.
Result<std::string> make_boot_token(const RandomWords& source = os_random_words());

}  // namespace corvanta
