#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvanta {

// Reads one environment variable; absent is nullopt. Injected by tests.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// Whether a switch in the environment is on: exactly "1", "true" or "yes".
bool env_flag(const EnvLookup& env, const char* name);

// The per-user temporary directory: TMPDIR, else "/tmp".
std::string temp_dir(const EnvLookup& env);

// The variables with which WebKit opens its remote inspector, which reads and
// drives every page of the process, to whoever reaches the address they name.
inline constexpr std::array<const char*, 2> WEBKIT_INSPECTOR_VARIABLES = {"WEBKIT_INSPECTOR_SERVER",
                                                                         "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Whether "HOST:PORT" names a loopback address (127.0.0.0/8, or ::1 with or
// without brackets) and a port from 1 to 65535, split at the last colon as
// WebKit splits it. A host name such as "localhost" is not an address: WebKit
// would not listen on it.
bool is_loopback_address(std::string_view address);

// Each WebKit inspector variable that is set must name a loopback address;
// the error names the first that does not.
Status check_inspector_addresses(const EnvLookup& env);

}  // namespace corvanta
