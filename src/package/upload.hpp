#pragma once
// Handing a stored package to the engine's import route: the file streamed
// from an opened descriptor as the field `file` of a multipart/form-data body,
// with the boot token as the page's engine requests carry it, never through
// a proxy.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "package/download.hpp"
#include "package/outcome.hpp"

typedef struct _GCancellable GCancellable;

namespace corvanta::package {

struct EngineAddress {
    uint16_t port = 0;
    std::string boot_token;
};

// How long the engine may take to answer once the whole body is sent.
inline constexpr std::chrono::milliseconds ENGINE_IMPORT_TIMEOUT{300'000};

// POST http://127.0.0.1:{port}/local/projects/{project id, URL-encoded}/package
// with the `size` bytes of `fd` from where it stands (the opening that was
// checked, so that what is sent is what was hashed); Phase::Upload progress
// counts the package's bytes sent. While the body is sent the request ends
// only when the engine takes nothing for `limits.engine_stall`; then the
// engine has `answer_wait` to answer. The engine's answer (a job record), or
// its error as the page's engine client reads it: "engine_unreachable" when
// nothing listens, the status, code and message of an answer the engine gave
// (even one given before it took the whole body), "engine_disconnected" when it
// closed without one or before its answer's end, or answered what cannot be
// read, "engine_stalled" and "timeout" for the two waits.
Outcome<nlohmann::json> send_to_engine(const EngineAddress& engine, std::string_view project_id, int fd, uint64_t size,
                                       const std::string& name, const FetchLimits& limits, const ProgressFn& progress,
                                       GCancellable* cancel,
                                       std::chrono::milliseconds answer_wait = ENGINE_IMPORT_TIMEOUT);

}  // namespace corvanta::package
