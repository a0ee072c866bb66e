#pragma once
// Threads with an explicit stack size (std::thread cannot set one).
#include <cstddef>
#include <functional>

#include "util/result.hpp"

namespace corvanta {

// Starts `body` on a new thread and waits for it to finish.
Status run_on_thread_and_join(size_t stack_bytes, std::function<void()> body,
                              std::string_view start_failure, std::string_view join_failure);

// Starts `body` on a detached thread.
Status spawn_detached(size_t stack_bytes, std::function<void()> body);

}  // namespace corvanta
