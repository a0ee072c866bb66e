/*
 * Checks the desktop bridge from both windows: which commands each window may call and what they
 * answer, and where links and navigations are allowed to go. Each test either calls a command
 * through call_command and compares its resolved flag and value, or runs script in the page
 * through evaluate. The opener log records each address handed to the system browser. Where a test
 * expects nothing to happen, it pumps the event loop for a fixed span, because there is no event
 * to wait for.
 */
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "gui_support.hpp"
#include "context.hpp"
#include "identity.hpp"
#include "lib/commands.hpp"
#include "lib/main_window.hpp"
#include "splash/open_splash.hpp"
#include "splash/splash.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

class Bridge : public WindowsTest {
protected:
    // Clearing the log before every test keeps one test's opens out of the next test's
    // expectations.
    void SetUp() override { clear_opener_log(); }
};

TEST_F(Bridge, EngineInfoAnswersTheEightKeysInOrder) {
    for (const auto& window : {main_window(), splash_window()}) {
        CommandOutcome outcome = call_command(window, "engine_info");
        ASSERT_TRUE(outcome.resolved) << outcome.value;
        // The window's answer must equal the object built by engine_info from the running engine
        // and the same version string that plugin:app|version reports.
        EXPECT_EQ(outcome.value, engine_info(*app().state<Engine>(), "0.1.0")) << window.label();
        std::vector<std::string> keys;
        // nlohmann::json keeps object keys in a sorted map by default, so the expected key order
        // is alphabetical.
        for (const auto& [key, value] : outcome.value.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"bootToken", "bundleId", "dataRoot", "engineLog", "platformBase",
                                                  "port", "productName", "version"}));
        EXPECT_TRUE(outcome.value["port"].is_number());
    }
}

TEST_F(Bridge, PermissionSetDecidesDesktopCommandsAlikeInBothWindows) {
    struct Case {
        std::string command;
        bool allowed;
    };
    // Of these, only the two app plugin queries are allowed. Every refused command, including one
    // for a plugin that does not exist, gets the same ACL message with its name inside.
    const std::vector<Case> cases = {
        {"plugin:app|version", true},       {"plugin:app|name", true},
        {"plugin:window|set_size", false},  {"plugin:dialog|confirm", false},
        {"plugin:dialog|ask", false},       {"plugin:opener|open_path", false},
        {"plugin:nothing|at_all", false},
    };
    for (const auto& window : {main_window(), splash_window()}) {
        for (const auto& c : cases) {
            CommandOutcome outcome = call_command(window, c.command);
            if (c.allowed) {
                EXPECT_TRUE(outcome.resolved) << window.label() << " " << c.command << ": " << outcome.value;
            } else {
                EXPECT_FALSE(outcome.resolved) << window.label() << " " << c.command;
                EXPECT_EQ(outcome.value, "Command " + c.command + " not allowed by ACL") << window.label();
            }
        }
        EXPECT_EQ(call_command(window, "plugin:app|version").value, "0.1.0");
    }
}

TEST_F(Bridge, UnknownCommandsAreNotFound) {
    auto window = main_window();
    // Command lookup is exact: a different letter case or one extra character makes the name
    // unknown.
    for (std::string name : {"Engine_info", "engine_infos", "OPEN_EXTERNAL", "open_external_"}) {
        CommandOutcome outcome = call_command(window, name);
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.value, "Command " + name + " not found");
    }
}

TEST_F(Bridge, OpenExternalOpensOnlyPlatformPages) {
    auto window = main_window();
    const std::string origin = "https://platform.quillmoor.top";
    // The address has leading spaces and a trailing newline. It passes the allowlist only after
    // trimming, and the log check at the end shows that the opener received the trimmed form.
    CommandOutcome opened = call_command(window, "open_external", {{"url", "  " + origin + "/hub?tab=points\n"}});
    EXPECT_TRUE(opened.resolved) << opened.value;
    EXPECT_EQ(opened.value, nullptr);
    // This host only begins with the allowed origin and is refused, so the check compares the
    // whole origin and not a string prefix.
    CommandOutcome refused = call_command(window, "open_external", {{"url", origin + ".evil.example/"}});
    EXPECT_EQ(refused.value, "open_external: url not in allowlist");
    CommandOutcome no_url = call_command(window, "open_external", json::object());
    EXPECT_EQ(no_url.value, "invalid args `url` for command `open_external`: missing field `url`");
    EXPECT_EQ(opener_log(), origin + "/hub?tab=points\n") << "the trimmed address is the only argument";
}

TEST_F(Bridge, NewWindowLinksGoToTheOpenerOnlyForPlatformPages) {
    auto window = main_window();
    // json(href).dump() turns the address into a quoted, escaped JavaScript string literal. The
    // anchor's _blank target makes the click a request for a new window.
    auto click = [&](const std::string& href) {
        EXPECT_TRUE(evaluate(window, "(() => { const a = document.createElement('a'); a.href = " + json(href).dump() +
                             "; a.target = '_blank'; a.textContent = 'x'; document.body.append(a); a.click(); return 0; })()").ok());
    };
    click("https://platform.quillmoor.top/research/datasets");
    // The opener is called asynchronously, so the test waits until the log is no longer empty.
    ASSERT_TRUE(pump_until([] { return !opener_log().empty(); }));
    EXPECT_EQ(opener_log(), "https://platform.quillmoor.top/research/datasets\n");

    click("http://127.0.0.1:5320/local/projects/p/artifacts/a?boot_token=x");
    // The condition is never true, so this only lets 300 ms pass for a wrong open or a new window
    // to appear.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(opener_log(), "https://platform.quillmoor.top/research/datasets\n") << "the engine address opens nothing";
    EXPECT_EQ(app().window_labels().size(), 1u) << "no web view was created";
    auto location = evaluate(window, "location.href");
    EXPECT_EQ(*location, json(std::string(APP_ORIGIN) + "/index.html").dump()) << "the page stays";
}

TEST_F(Bridge, OurWindowsNeverLeaveOurOwnPages) {
    auto window = main_window();
    ASSERT_TRUE(evaluate(window, "window.open('http://127.0.0.1:9/'); location.href = 'http://127.0.0.1:9/steal'; 0").ok());
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    auto state = evaluate(window, "JSON.stringify([location.href, typeof window.__TRENQ__])");
    ASSERT_TRUE(state.ok());
    // evaluate returns the result as JSON text. The script returns a string, so it is parsed
    // twice: first to that string, then to the array.
    EXPECT_EQ(json::parse(json::parse(*state).get<std::string>()),
              json::array({std::string(APP_ORIGIN) + "/index.html", "object"}));
    EXPECT_EQ(app().window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(opener_log(), "") << "a scripted navigation opens nothing";
}

TEST_F(Bridge, APlatformPageThatPageScriptNavigatesToDoesNotOpen) {
    auto window = main_window();
    // Run from a timer well after the evaluation, so no user gesture carries
    // over to the navigation: only the user may send us to the browser.
    const std::string target = platform_web_origin() + "/research/datasets";
    ASSERT_TRUE(evaluate(window, "setTimeout(() => { location.href = " + json(target).dump() +
                                     "; window.__navigated = true; }, 1100); 0")
                    .ok());
    // The flag is set right after the navigation is requested, so once it reads true the
    // navigation has been attempted. The extra 500 ms then gives any open time to show up in the
    // log.
    ASSERT_TRUE(pump_until([&] {
        auto navigated = evaluate(window, "window.__navigated === true");
        return navigated.ok() && *navigated == "true";
    }));
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(opener_log(), "") << "the system browser was not asked";
    auto location = evaluate(window, "location.href");
    EXPECT_EQ(*location, json(std::string(APP_ORIGIN) + "/index.html").dump()) << "the page stays";
}

}  // namespace
}  // namespace corvanta::gui
