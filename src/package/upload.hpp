#pragma once
// Handing a stored package to the engine's import route: the file streamed
// from disk as the field `file` of a multipart/form-data body, with the boot
// token as the page's engine requests carry it, never through a proxy.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "package/outcome.hpp"

typedef struct _GCancellable GCancellable;

namespace corvanta::package {

struct EngineAddress {
    uint16_t port = 0;
    std::string boot_token;
};

inline constexpr std::chrono::milliseconds ENGINE_IMPORT_TIMEOUT{300'000};

// POST http://127.0.0.1:{port}/local/projects/{project id, URL-encoded}/package;
// the engine's answer (a job record), or its error as the page's engine
// client reads it: "engine_unreachable" without an answer, "timeout" after
// `timeout`.
Outcome<nlohmann::json> send_to_engine(const EngineAddress& engine, std::string_view project_id,
                                       const std::string& path, const std::string& name, GCancellable* cancel,
                                       std::chrono::milliseconds timeout = ENGINE_IMPORT_TIMEOUT);

}  // namespace corvanta::package
