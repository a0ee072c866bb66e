// The URL opener from page script: one address check on both routes, and an
// opener that takes its time never holds up the event loop.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "gui_support.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string opener_log() {
    std::ifstream in(std::getenv("CORVANTA_OPENER_LOG"));
    return {std::istreambuf_iterator<char>(in), {}};
}

class Opener : public WindowsTest {
protected:
    void SetUp() override { std::ofstream(std::getenv("CORVANTA_OPENER_LOG"), std::ios::trunc); }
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
    const std::string origin = "https://platform.quillmoor.top";
    struct Case {
        std::string url;
        std::optional<std::string> opened;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {origin + "/hub?tab=points", origin + "/hub?tab=points"},
        {"  " + origin + "/hub\r\n", origin + "/hub"},
        {"\t" + origin + "/hub", origin + "/hub"},
        {origin, origin},
        {origin + "?q=1", origin + "?q=1"},
        {origin + "#top", origin + "#top"},
        {origin + "/a\rb", std::nullopt},
        {origin + "/a\nb", std::nullopt},
        {origin + "/a\r\nSet-Cookie: x", std::nullopt},
        {origin + "/a\tb", std::nullopt},
        {origin + "/a" + std::string(1, '\0') + "b", std::nullopt},
        {origin + "/" + std::string(1, '\0'), std::nullopt},
        {origin + "/a\x7f", std::nullopt},
        {"\x7f" + origin + "/a", std::nullopt},
        {origin + "/a\\b", std::nullopt},
        {origin + ".evil.example/", std::nullopt},
        {origin + "@evil.example/", std::nullopt},
        {"http://platform.quillmoor.top/", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
    };
    for (const auto& route : ROUTES) {
        for (const auto& c : cases) {
            std::ofstream(std::getenv("CORVANTA_OPENER_LOG"), std::ios::trunc);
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
