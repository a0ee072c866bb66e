#include "util/env.hpp"

#include <cstdlib>

namespace corvanta {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string temp_dir(const EnvLookup& env) {
    if (auto tmp = env("TMPDIR")) return *tmp;
    return "/tmp";
}

bool env_flag(const EnvLookup& env, const char* name) {
    auto value = env(name);
    return value && (*value == "1" || *value == "true" || *value == "yes");
}

}  // namespace corvanta
