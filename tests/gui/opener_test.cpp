// The URL opener from page script: one address check on both routes, and an
// opener that takes its time never holds up the event loop.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "../support/url_cases.hpp"
#include "gui_support.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class Opener : public WindowsTest {
protected:
    void SetUp() override { clear_opener_log(); }
    void TearDown() override {
        unsetenv("CORVANTA_OPENER_SLEEP");
        unsetenv("CORVANTA_OPENER_EXIT");
        WindowsTest::TearDown();
    }
};

// The two routes to the opener, each with its text for a refused address.
struct Route {
    std::string command;
    std::function<std::string(const std::string& url)> refusal;
};
const std::vector<Route> ROUTES = {
    {"open_external", [](const std::string&) { return std::string("open_external: url not in allowlist"); }},
    // The bridge carries error texts as C strings: a NUL ends them.
    {"plugin:opener|open_url", [](const std::string& url) { return std::string(("Not allowed to open url " + url).c_str()); }},
};

TEST_F(Opener, BothRoutesGiveTheSameAnswerForEachAddress) {
    auto window = main_window();
    for (const auto& route : ROUTES) {
        for (const auto& c : testing_support::opener_url_cases()) {
            clear_opener_log();
            CommandOutcome outcome = call_command(window, route.command, {{"url", c.url}});
            const std::string label = route.command + " " + json(c.url).dump();
            if (c.opened) {
                EXPECT_TRUE(outcome.resolved) << label << ": " << outcome.value;
                EXPECT_EQ(opener_log(), *c.opened + "\n") << label;
            } else {
                EXPECT_FALSE(outcome.resolved) << label;
                EXPECT_EQ(outcome.value, route.refusal(c.url)) << label;
                EXPECT_EQ(opener_log(), "") << label;
            }
        }
    }
}

TEST_F(Opener, ASlowOpenerDoesNotHoldUpTheEventLoop) {
    auto window = main_window();
    setenv("CORVANTA_OPENER_SLEEP", "3", 1);
    for (const auto& route : ROUTES) {
        // A timer on the loop: the longest gap between its ticks while the opener runs.
        struct Ticks {
            Clock::time_point last = Clock::now();
            Clock::duration longest{};
        } ticks;
        guint timer = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean {
                auto* t = static_cast<Ticks*>(data);
                auto now = Clock::now();
                t->longest = std::max(t->longest, now - t->last);
                t->last = now;
                return G_SOURCE_CONTINUE;
            },
            &ticks);
        const auto started = Clock::now();
        CommandOutcome outcome = call_command(window, route.command, {{"url", "https://platform.quillmoor.top/hub"}});
        const auto took = Clock::now() - started;
        g_source_remove(timer);
        EXPECT_TRUE(outcome.resolved) << route.command << ": " << outcome.value;
        EXPECT_EQ(outcome.value, nullptr);
        EXPECT_GE(took, std::chrono::milliseconds(2900)) << route.command << " answers once the opener has exited";
        EXPECT_LT(ticks.longest, std::chrono::milliseconds(500)) << route.command << " held up the loop";
    }
}

TEST_F(Opener, AFailingOpenerIsTheAnswer) {
    auto window = main_window();
    setenv("CORVANTA_OPENER_EXIT", "4", 1);
    for (const auto& route : ROUTES) {
        CommandOutcome outcome = call_command(window, route.command, {{"url", "https://platform.quillmoor.top/x"}});
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.value, "Launcher \"" RECORDING_OPENER "\" \"https://platform.quillmoor.top/x\" failed with exit status: 4");
    }
}

}  // namespace
}  // namespace corvanta::gui
