/*
 * Drives the splash window through pushes sent from the app and checks what its page then shows.
 * splash_state runs one script in the page that gathers the status line, spinner and error box
 * display, error text, log lines, element count, title and heading into a single JSON object. Each
 * test opens the splash (or leaves it closed), sends statuses or errors, and compares that object.
 * Together the tests pin down three rules: pushes sent before the page loads are held and applied
 * in order, a later error replaces an earlier one, and pushes with no splash open are dropped.
 */
#include <nlohmann/json.hpp>

#include "gui_support.hpp"
#include "splash/open_splash.hpp"
#include "splash/push.hpp"
#include "splash/splash.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

// The visible state of the splash page.
json splash_state(const desktop::Window& splash) {
    // The object literal is wrapped in parentheses so the script evaluates to a value. errText
    // reads only the first child of #err, which is the message without its log line. elements
    // counts every descendant of #err.
    auto state = evaluate(splash, R"(({
        status: document.getElementById("status").textContent,
        spin: document.getElementById("spin").style.display,
        errShown: document.getElementById("err").style.display,
        errText: document.getElementById("err").firstChild ? document.getElementById("err").firstChild.textContent : "",
        logLines: [...document.querySelectorAll("#err code")].map(c => c.textContent),
        elements: document.querySelectorAll("#err *").length,
        title: document.title,
        heading: document.querySelector("h1").textContent,
    }))");
    // A failed evaluation fails the test but still returns an empty object, so the EXPECT_EQs that
    // follow report missing keys instead of the parse throwing.
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error());
    return state.ok() ? json::parse(*state) : json::object();
}

class SplashWindow : public WindowsTest {};

TEST_F(SplashWindow, ShowsTheNameAndTheInitialStatus) {
    auto splash = splash_window();
    json state = splash_state(splash);
    EXPECT_EQ(state["title"], "Corvanta");
    EXPECT_EQ(state["heading"], "Corvanta");
    EXPECT_EQ(state["status"], "引擎启动中…");
    // An empty display string means no inline style was set, so the spinner and error box keep
    // whatever the page's stylesheet gives them.
    EXPECT_EQ(state["spin"], "");
    EXPECT_EQ(state["errShown"], "");
}

TEST_F(SplashWindow, PushesSentBeforeTheLoadAreHeldAndRunInOrder) {
    auto splash = splash_window();
    // Sent at once, before the page can have loaded; the error must not be
    // overtaken by the earlier status.
    push_splash_status(app(), "引擎启动中…(5s)");
    push_splash_error(app(), "无法启动本机引擎:engine binary missing; tried []", "/data/logs/engine.log");
    json state = splash_state(splash);
    // The error wins over the status pushed before it. The status becomes the failure line, the
    // spinner is hidden, and the error box shows the message with one code line built from the log
    // path.
    EXPECT_EQ(state["status"], "引擎启动失败");
    EXPECT_EQ(state["spin"], "none");
    EXPECT_EQ(state["errShown"], "block");
    EXPECT_EQ(state["errText"], "无法启动本机引擎:engine binary missing; tried []");
    EXPECT_EQ(state["logLines"], json::array({"日志:/data/logs/engine.log"}));
}

TEST_F(SplashWindow, TextsArriveExactlyAsSentAndNeverAsMarkup) {
    auto splash = splash_window();
    // The text holds tag markup, double quotes, a backslash, a newline and a closing script tag.
    // Any slip in carrying it into the page as text would change errText or add elements.
    const std::string hostile = "<img src=x onerror=alert(1)> \"quoted\" back\\slash\nline two </script>";
    push_splash_error(app(), hostile, "");
    json state = splash_state(splash);
    EXPECT_EQ(state["errText"], hostile);
    EXPECT_EQ(state["elements"], 0) << "no element made from the text, and no log line for an empty path";
}

TEST_F(SplashWindow, ASecondErrorReplacesTheFirstAndAStatusKeepsTheErrorShown) {
    auto splash = splash_window();
    push_splash_error(app(), "first", "/first.log");
    push_splash_error(app(), "second", "/second.log");
    json state = splash_state(splash);
    EXPECT_EQ(state["errText"], "second");
    EXPECT_EQ(state["logLines"], json::array({"日志:/second.log"}));

    // A status sent after an error changes only the status line. The spinner stays hidden and the
    // error box stays shown.
    push_splash_status(app(), "later status");
    state = splash_state(splash);
    EXPECT_EQ(state["status"], "later status");
    EXPECT_EQ(state["spin"], "none");
    EXPECT_EQ(state["errShown"], "block");
}

TEST_F(SplashWindow, PushesWithoutASplashAreDroppedNotHeldForALaterOne) {
    // Precondition: no splash is open yet, so the pushes below have no page to reach.
    ASSERT_FALSE(find_splash(app()).has_value());
    push_splash_status(app(), "nobody listens");
    push_splash_error(app(), "nobody listens", "/log");
    pump_until([] { return false; }, std::chrono::milliseconds(100));  // let posted tasks run
    EXPECT_TRUE(app().window_labels().empty()) << "a push opens no window";
    // The splash opens only now, so any push that had been queued instead of dropped would show up
    // in this fresh page.
    json state = splash_state(splash_window());
    EXPECT_EQ(state["status"], "引擎启动中…");
    EXPECT_EQ(state["errShown"], "");
    EXPECT_EQ(state["errText"], "");
}

}  // namespace
}  // namespace corvanta::gui
