#pragma once
// Addresses page script may hand to the URL opener, with what must be opened
// for each (nothing: refused), shared by the tests of both opener routes; and
// addresses it may ask the figure viewer to show.
#include <cstdint>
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

struct FigureCase {
    std::string url;
    bool shown;
};

// For an engine on `port` with `token`: only the full file of an artifact at
// that engine's own address, with its token, exactly as the page builds it.
inline std::vector<FigureCase> figure_address_cases(uint16_t port, const std::string& token) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string figure = "/local/projects/prj_a1b2c3d4/artifacts/fig_age";
    const std::string query = "?variant=full&boot_token=" + token;
    std::string other_token = token;
    other_token.back() = other_token.back() == 'A' ? 'B' : 'A';
    return {
        {origin + figure + query, true},
        {origin + "/local/projects/prj_1/artifacts/run_glm_main_forest.v2" + query, true},
        // Another host, port or scheme.
        {"http://localhost:" + std::to_string(port) + figure + query, false},
        {"http://127.0.0.2:" + std::to_string(port) + figure + query, false},
        {"http://[::1]:" + std::to_string(port) + figure + query, false},
        {"http://127.0.0.1:" + std::to_string(port + 1) + figure + query, false},
        {"http://127.0.0.1" + figure + query, false},
        {"https://127.0.0.1:" + std::to_string(port) + figure + query, false},
        {"HTTP://127.0.0.1:" + std::to_string(port) + figure + query, false},
        {"file://" + figure + query, false},
        {"corvanta://app" + figure + query, false},
        {"http://127.0.0.1:" + std::to_string(port) + "@evil.example" + figure + query, false},
        {"https://platform.quillmoor.top/hub", false},
        // Without the token, with another, or with anything more or less.
        {origin + figure + "?variant=full", false},
        {origin + figure + "?variant=full&boot_token=", false},
        {origin + figure + "?variant=full&boot_token=" + other_token, false},
        {origin + figure + "?boot_token=" + token + "&variant=full", false},
        {origin + figure + "?variant=thumb&boot_token=" + token, false},
        {origin + figure + query + "&variant=thumb", false},
        {origin + figure + query + "#zoom", false},
        {origin + figure, false},
        {" " + origin + figure + query, false},
        {origin + figure + query + "\n", false},
        // Anything of the engine but an artifact's file.
        {origin + "/local/projects/prj_a1b2c3d4/runs/run_1" + query, false},
        {origin + "/local/projects/prj_a1b2c3d4/artifacts/fig_age/extra" + query, false},
        {origin + "/local/projects/prj_a1b2c3d4/artifacts/.." + query, false},
        {origin + "/local/projects/../artifacts/fig_age" + query, false},
        {origin + "/local/projects/prj_a1b2c3d4/artifacts/%2e%2e" + query, false},
        {origin + "/local/projects//artifacts/fig_age" + query, false},
        {origin + "/local/jobs/job_1" + query, false},
        {"", false},
    };
}

}  // namespace corvanta::testing_support
