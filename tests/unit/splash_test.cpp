/*
 * Tests the splash page from four sides: the handler that answers a path with a status, one
 * content-type header and a body; the rendered HTML; the JSON-style string escaping; and the two
 * script builders that pass status and error text into the page. The 200 body is compared with
 * render_splash_html(), so the handler serves that rendered page unchanged.
 */
#include <gtest/gtest.h>

#include "splash/splash.hpp"

namespace corvanta {
namespace {

TEST(SplashScheme, ServesThePageAtTwoPathsOnly) {
    struct Case {
        std::string path;
        int status;
    };
    // Matching is exact: only "/", the empty path and "/splash" succeed, so a trailing slash,
    // other case or a file name gets 404.
    const std::vector<Case> cases = {
        {"/", 200}, {"", 200}, {"/splash", 200},
        {"/splash/", 404}, {"/SPLASH", 404}, {"/index.html", 404}, {"/splash.html", 404},
    };
    for (const auto& c : cases) {
        HttpResponse response = serve_splash(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        ASSERT_EQ(response.headers.size(), 1u) << "exactly one header";
        if (c.status == 200) {
            EXPECT_EQ(*response.header("content-type"), "text/html; charset=utf-8");
            EXPECT_EQ(response.body, render_splash_html());
        } else {
            EXPECT_EQ(*response.header("content-type"), "text/plain");
            EXPECT_EQ(response.body, "not found");
        }
    }
}

TEST(SplashPage, FillsInTheNameAndTheTwoStatusTexts) {
    const std::string page = render_splash_html();
    // No leftover "{{" shows that every template placeholder was filled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    for (std::string expected : {
             "<html lang=\"zh-CN\">",
             "<title>Corvanta</title>",
             "<h1>Corvanta</h1>",
             "<div id=\"status\">引擎启动中…</div>",
             "textContent = \"引擎启动失败\"",
             "content=\"default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\"",
         })
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    EXPECT_EQ(page.find("innerHTML"), std::string::npos) << "text only ever goes in as text";
}

TEST(JsStringLiteral, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string text, literal;
    };
    // Only quote, backslash and bytes below 0x20 are escaped, so "/", "</script>" and valid UTF-8
    // pass through as they are; invalid UTF-8 yields the empty literal.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"a/b</script>", "\"a/b</script>\""},
        {"引擎启动中…(7s)", "\"引擎启动中…(7s)\""},
        {"bad \xff utf-8", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.text), c.literal);
}

TEST(SplashScripts, CallThePageFunctionsOnlyWhereTheyExist) {
    // The `&&` guard makes the call a no-op when the page has not defined the function yet.
    EXPECT_EQ(splash_status_script("引擎启动中…(5s)"),
              "window.__trenqStatus && window.__trenqStatus(\"引擎启动中…(5s)\")");
    EXPECT_EQ(splash_error_script("x\"y", "/d/logs/engine.log"),
              "window.__trenqError && window.__trenqError(\"x\\\"y\", \"/d/logs/engine.log\")");
    // An empty log path is still passed, as "".
    EXPECT_EQ(splash_error_script("x", ""), "window.__trenqError && window.__trenqError(\"x\", \"\")");
}

}  // namespace
}  // namespace corvanta
