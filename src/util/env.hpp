#pragma once
#include <functional>
#include <optional>
#include <string>

namespace corvanta {

// Reads one environment variable; absent is nullopt. Injected by tests.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// Whether a switch in the environment is on: exactly "1", "true" or "yes".
bool env_flag(const EnvLookup& env, const char* name);

// The per-user temporary directory: TMPDIR, else "/tmp".
std::string temp_dir(const EnvLookup& env);

}  // namespace corvanta
