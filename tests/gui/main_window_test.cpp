/*
 * Tests the main window as the real application builds it: a frozen page global that carries the
 * engine's token and port and is defined again after a reload, the embedded interface served under
 * its content policy, the splash closing once the main window exists or showing a failed build,
 * and page storage written under the per-user data folder. Each test opens the main window through
 * the WindowsTest fixture, which closes both windows after it. Page state is read by evaluating
 * scripts and parsing their JSON text.
 */
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "gui_support.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"
#include "splash/open_splash.hpp"
#include "splash/push.hpp"
#include "splash/splash.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

// Fixture whose eval_json turns a failed evaluation into a test failure and a null json, so the
// expectations that follow fail with readable values instead of a parse error.
class MainWindow : public WindowsTest {
protected:
    json eval_json(const desktop::Window& window, const std::string& script) {
        auto result = evaluate(window, script);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
        return result.ok() ? json::parse(*result) : json();
    }
};

TEST_F(MainWindow, PageGlobalIsFrozenEnumerableAndInOrder) {
    auto main = main_window();
    auto engine = app().state<Engine>();
    // The script tries to replace, extend, redefine and delete the global, each attempt in
    // try/catch because frozen or non-writable targets may throw, and then reports what survived.
    json global = eval_json(main, R"((() => {
        const g = window.__TRENQ__;
        const d = Object.getOwnPropertyDescriptor(window, "__TRENQ__");
        const before = JSON.stringify(g);
        try { window.__TRENQ__ = {}; } catch (e) {}
        try { g.port = 1; g.extra = 1; } catch (e) {}
        let redefined = true;
        try { Object.defineProperty(window, "__TRENQ__", { value: 1 }); } catch (e) { redefined = false; }
        return {
            keys: Object.keys(g), portType: typeof g.port, frozen: Object.isFrozen(g),
            enumerable: d.enumerable, writable: d.writable, configurable: d.configurable,
            deleted: delete window.__TRENQ__, unchanged: JSON.stringify(window.__TRENQ__) === before,
            inWindowKeys: Object.keys(window).includes("__TRENQ__"), redefined, value: g,
        };
    })())");
    // Object.keys follows the order in which the properties were defined, so this also checks that
    // order.
    EXPECT_EQ(global["keys"], json::array({"bootToken", "platformBase", "port", "storage", "version"}));
    EXPECT_EQ(global["portType"], "number");
    EXPECT_EQ(global["frozen"], true);
    EXPECT_EQ(global["enumerable"], true);
    EXPECT_EQ(global["writable"], false);
    EXPECT_EQ(global["configurable"], false);
    // In non-strict script, delete on a non-configurable property returns false instead of
    // throwing.
    EXPECT_EQ(global["deleted"], false);
    EXPECT_EQ(global["unchanged"], true);
    EXPECT_EQ(global["inWindowKeys"], true);
    EXPECT_EQ(global["redefined"], false);
    // The values must match the Engine state held by the application; storage is null in this test
    // run.
    EXPECT_EQ(global["value"], json({{"bootToken", engine->token},
                                     {"platformBase", PLATFORM_API_BASE},
                                     {"port", engine->port},
                                     {"storage", nullptr},
                                     {"version", "0.1.0"}}));
}

TEST_F(MainWindow, PageGlobalIsDefinedAgainAfterAReload) {
    auto main = main_window();
    json before = eval_json(main, "window.__TRENQ__");
    ASSERT_TRUE(before.is_object());
    // Mark the document so the reload is visible, then reload.
    eval_json(main, "window.__marker = 1; location.reload(); 0");
    ASSERT_TRUE(pump_until([&] {
        auto marker = evaluate(main, "typeof window.__marker");
        // evaluate returns JSON text, so the string from typeof comes back with its quotes.
        return marker.ok() && *marker == "\"undefined\"";
    }));
    EXPECT_EQ(eval_json(main, "window.__TRENQ__"), before);
}

TEST_F(MainWindow, ServesTheEmbeddedInterfaceUnderItsPolicy) {
    auto main = main_window();
    ASSERT_TRUE(pump_until([&] {
        // Waits for the interface's script to fill #root; the && chain gives null when #root is
        // absent and 0 while it is empty.
        auto rendered = evaluate(main, "document.querySelector('#root') && document.querySelector('#root').children.length");
        return rendered.ok() && *rendered != "0" && *rendered != "null";
    })) << "the interface's script ran and rendered";
    json page = eval_json(main, R"((() => {
        let evalAllowed = true;
        try { eval("1"); } catch (e) { evalAllowed = false; }
        return { origin: location.origin, title: document.title, evalAllowed,
                 styled: getComputedStyle(document.body).margin === "0px" };
    })())");
    EXPECT_EQ(page["origin"], std::string(APP_ORIGIN));
    EXPECT_EQ(page["title"], "Corvanta");
    EXPECT_EQ(page["evalAllowed"], false) << "the served policy is in force";
    EXPECT_EQ(page["styled"], true) << "the stylesheet loaded";
}

// Opening the main window closes an open splash later, not at once; wait_closed waits for that,
// and the main window must still be there afterwards.
TEST_F(MainWindow, ClosesTheSplashOnlyOnceBuilt) {
    ASSERT_TRUE(app().create_window(splash_window_spec()).ok());
    main_window();
    EXPECT_TRUE(app().find_window(MAIN_LABEL).has_value());
    EXPECT_TRUE(wait_closed(SPLASH_LABEL));
    EXPECT_TRUE(app().find_window(MAIN_LABEL).has_value()) << "closing the splash leaves the main window";
}

// The first main window closes the splash; the second open_main_window call then fails, and the
// failure is written once to standard error and into the new splash's #err element.
TEST_F(MainWindow, AFailedBuildIsShownInTheSplash) {
    auto splash = app().create_window(splash_window_spec());
    ASSERT_TRUE(splash.ok());
    main_window();
    ASSERT_TRUE(wait_closed(SPLASH_LABEL));
    // A second main window cannot be built: the failure goes to a new splash.
    auto second_splash = app().create_window(splash_window_spec());
    ASSERT_TRUE(second_splash.ok());
    testing::internal::CaptureStderr();
    open_main_window(app());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[shell] main window failed: ")) << err;
    // Exactly one line, so the failure is reported a single time.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    auto text = evaluate(*second_splash, "document.getElementById('err').firstChild.textContent");
    ASSERT_TRUE(text.ok());
    // The text arrives JSON-quoted, hence the parse to a string before comparing.
    EXPECT_TRUE(json::parse(*text).get<std::string>().starts_with("无法创建主窗口:")) << *text;
    EXPECT_TRUE(app().find_window(SPLASH_LABEL).has_value()) << "the splash stays";
}

}  // namespace
}  // namespace corvanta::gui

namespace corvanta::gui {
namespace {

// Page storage (the user's projects) must outlive the process: it is kept on
// disk under the per-user data folder, not in a default place derived from the
// program's name.
TEST_F(MainWindow, PageStorageIsWrittenToThePerUserDataFolder) {
    namespace fs = std::filesystem;
    auto main = main_window();
    ASSERT_TRUE(evaluate(main, "localStorage.setItem('velde.probe', 'kept'); 0").ok());
    const fs::path root = fs::path(desktop::web_data_dir()) / "webview";
    auto holds_local_storage = [&] {
        std::error_code error;
        // The error_code overloads let the walk end quietly while the folder does not exist yet,
        // and pump_until then tries again.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() == "corvanta_app_0.localstorage") return true;  // keyed by our origin
        return false;
    };
    // The storage file appears on disk some time after the write, hence the poll for up to fifteen
    // seconds.
    EXPECT_TRUE(pump_until(holds_local_storage, std::chrono::seconds(15))) << root;
}

}  // namespace
}  // namespace corvanta::gui
