#pragma once
// Hosts as an address may spell them, and whether a connection to each
// reaches this machine: shared by the tests of the shell's own proxy rule and
// of the web views' proxy settings, which must agree on every one of them.
#include <string>
#include <vector>

namespace corvanta::testing_support {

struct HostCase {
    std::string host;  // as it stands in an address, brackets and all
    bool this_machine;
};

inline std::vector<HostCase> loopback_host_cases() {
    return {
        {"localhost", true},
        {"LOCALHOST", true},
        {"LocalHost", true},
        {"localhost.", true},
        // Every name under localhost. is this machine's (systemd-resolved and
        // nss-myhostname answer them with loopback addresses).
        {"sub.localhost", true},
        {"Sub.LocalHost.", true},
        {"127.0.0.1", true},
        {"127.0.0.1.", true},
        {"127.1", true},
        {"127.255.255.254", true},
        {"127.255.3.4", true},
        {"0x7f.1", true},
        {"2130706433", true},
        {"0.0.0.0", true},
        {"0", true},
        {"[::1]", true},
        {"::1", true},
        {"[::]", true},
        {"[::ffff:127.0.0.1]", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:7f00:1]", true},
        {"[::ffff:0.0.0.0]", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::", true},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"1.0.0.0", false},
        {"10.0.0.1", false},
        {"localhost.example", false},
        {"localhost.example.com", false},
        {"notlocalhost", false},
        {"127.0.0.1.nip.io", false},
        {"example.com", false},
        {"platform.test", false},
        {"[::2]", false},
        {"[::ffff:10.0.0.1]", false},
        {"::ffff:10.0.0.1", false},
        {"", false},
    };
}

}  // namespace corvanta::testing_support
