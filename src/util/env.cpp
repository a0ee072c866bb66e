/*
 * Reads the environment through an injectable lookup, and checks that WebKit's inspector
 * variables, where set, name a loopback address with a valid port. Truthy values and the temporary
 * directory both go through the same lookup.
 */
#include "util/env.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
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

bool is_loopback_address(std::string_view address) {
    // Splitting at the last colon keeps an IPv6 host whole: "[::1]:8080" gives host "[::1]" and
    // port "8080".
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port_text = address.substr(colon + 1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars must consume the whole port text: an empty port, a sign or trailing characters
    // fail, as do 0 and anything above 65535.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return false;

    std::string_view host = address.substr(0, colon);
    // Brackets are stripped only when both are present.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string host_text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, host_text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // An unbracketed "::1:8080" splits to host "::1", which also passes.
    return inet_pton(AF_INET6, host_text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Status check_inspector_addresses(const EnvLookup& env) {
    for (const char* name : WEBKIT_INSPECTOR_VARIABLES) {
        auto value = env(name);
        if (value && !is_loopback_address(*value))
            return Error{std::string(name) + " must name a loopback address and port (127.0.0.1:PORT or [::1]:PORT)"};
    }
    return ok_status();
}

}  // namespace corvanta
