#pragma once
// Addresses page script may hand to the URL opener, with what must be opened
// for each (nothing: refused). Shared by the tests of both opener routes.
#include <optional>
#include <string>
#include <vector>

namespace corvanta::testing_support {

struct UrlCase {
    std::string url;
    std::optional<std::string> opened;
};

inline std::vector<UrlCase> opener_url_cases() {
    const std::string origin = "https://platform.quillmoor.top";
    const std::string nul(1, '\0');
    return {
        {origin + "/hub?tab=points", origin + "/hub?tab=points"},
        // White space at the ends is trimmed, control characters among it too.
        {" \t" + origin + "/hub\n", origin + "/hub"},
        {"  " + origin + "/hub\r\n", origin + "/hub"},
        {"\u3000" + origin + "/x\u2029", origin + "/x"},
        {origin, origin},
        {origin + "?q=1", origin + "?q=1"},
        {origin + "#top", origin + "#top"},
        // Any control character, NUL or DEL that remains is refused.
        {origin + "/a\nb", std::nullopt},
        {origin + "/a\rb", std::nullopt},
        {origin + "/a\r\nSet-Cookie: x", std::nullopt},
        {origin + "/a\tb", std::nullopt},
        {origin + "/a" + nul + "b", std::nullopt},
        {origin + "/a" + nul, std::nullopt},
        {origin + "/a\x7f", std::nullopt},
        {"\x7f" + origin + "/a", std::nullopt},
        {origin + "/a\x1b[0m", std::nullopt},
        {origin + "/a\\b", std::nullopt},
        {"\\" + origin + "/", std::nullopt},
        {"http://platform.quillmoor.top/hub", std::nullopt},
        {"https://other.example/hub", std::nullopt},
        {"https://PLATFORM.quillmoor.top/hub", std::nullopt},
        {origin + ".evil.example/hub", std::nullopt},
        {origin + "@evil.example/hub", std::nullopt},
        {origin + ":8443/hub", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
}

}  // namespace corvanta::testing_support
