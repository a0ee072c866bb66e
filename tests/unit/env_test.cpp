/*
 * Checks which inspector server addresses count as loopback and how check_inspector_addresses
 * reports a bad one. An address is accepted only as an IPv4 127/8 dotted quad or the IPv6
 * loopback, with or without brackets. It must be followed by a colon and a port from 1 to 65535 in
 * plain digits.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "util/env.hpp"

namespace corvanta {
namespace {

using testing_support::fake_env;

TEST(InspectorAddress, OnlyLoopbackAddressesWithAPortAreLoopback) {
    struct Case {
        std::string address;
        bool loopback;
    };
    // Unbracketed IPv6 is split at the last colon, so ::1:9222 reads as ::1 with port 9222.
    // Refused forms include the any-address, mapped IPv4, link-local, host names, short forms like
    // 127.1, a missing or zero port, 65536, signs, spaces and an unclosed bracket.
    const std::vector<Case> cases = {
        {"127.0.0.1:9222", true},
        {"127.255.0.7:1", true},
        {"127.0.0.1:65535", true},
        {"[::1]:9222", true},
        {"::1:9222", true},  // WebKit splits at the last colon too
        {"[0:0:0:0:0:0:0:1]:9222", true},
        {"0.0.0.0:9222", false},
        {"[::]:9222", false},
        {":::9222", false},
        {":9222", false},
        {"192.168.1.20:9222", false},
        {"128.0.0.1:9222", false},
        {"[::ffff:127.0.0.1]:9222", false},
        {"[fe80::1]:9222", false},
        {"localhost:9222", false},
        {"127.0.0.1.example.com:9222", false},
        {"127.1:9222", false},
        {"127.0.0.1", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:0", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:92x", false},
        {"127.0.0.1:+92", false},
        {"127.0.0.1: 92", false},
        {" 127.0.0.1:92", false},
        {"[127.0.0.1:9222", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
}

TEST(InspectorAddress, EachSetVariableMustBeLoopbackAndTheErrorNamesIt) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string error;  // empty: accepted
    };
    const std::string server_error =
        "WEBKIT_INSPECTOR_SERVER must name a loopback address and port (127.0.0.1:PORT or [::1]:PORT)";
    const std::string http_error =
        "WEBKIT_INSPECTOR_HTTP_SERVER must name a loopback address and port (127.0.0.1:PORT or [::1]:PORT)";
    // The server variable is checked before the HTTP one, so when both are bad only the first
    // error is returned. A set but empty variable is still checked and refused, while an unset one
    // is skipped.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222"}}, ""},
        {{{"WEBKIT_INSPECTOR_HTTP_SERVER", "[::1]:9223"}}, ""},
        {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223"}}, ""},
        {{{"WEBKIT_INSPECTOR_SERVER", "0.0.0.0:9222"}}, server_error},
        {{{"WEBKIT_INSPECTOR_SERVER", ""}}, server_error},
        {{{"WEBKIT_INSPECTOR_HTTP_SERVER", "0.0.0.0:9223"}}, http_error},
        {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "localhost:9223"}},
         http_error},
        {{{"WEBKIT_INSPECTOR_SERVER", "[::]:9222"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "0.0.0.0:9223"}}, server_error},
    };
    for (const auto& c : cases) {
        auto checked = check_inspector_addresses(fake_env(c.env));
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
    }
}

}  // namespace
}  // namespace corvanta
