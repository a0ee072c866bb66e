#include "engine/stop.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "engine/engine.hpp"

namespace corvanta {

namespace {

// Signals the engine's group unless someone already did.
void signal_engine_group_once() {
    int32_t pgid = ENGINE_PGID.exchange(0, std::memory_order_acq_rel);
    if (pgid > 0) killpg(pgid, SIGTERM);
}

}  // namespace

void on_fatal_signal(int signum) {
    // Only the atomic exchange, killpg, signal and raise: all safe in a handler.
    signal_engine_group_once();
    signal(signum, SIG_DFL);
    raise(signum);
}

void install_fatal_signal_handlers() {
    signal(SIGTERM, on_fatal_signal);
    signal(SIGINT, on_fatal_signal);
}

void Engine::shutdown() {
    std::lock_guard lock(child_lock);
    stopped = true;
    signal_engine_group_once();
    std::optional<ChildProcess> handle = std::move(child);
    child.reset();
    if (!handle || handle->wait_status) return;
    int status = 0;
    while (waitpid(handle->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corvanta
