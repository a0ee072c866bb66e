// A page whose web process dies (killed, or out of memory) comes back: the
// window loads it again, says so once on standard error, and the page tells
// the user once what happened.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "gui_support.hpp"
#include "lib/main_window.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

bool rendered(const desktop::Window& window) {
    auto children = evaluate(window, "document.querySelector('#root') ? document.querySelector('#root').children.length : 0");
    return children.ok() && *children != "0";
}

class CrashedPage : public WindowsTest {};

TEST_F(CrashedPage, AKilledPageIsLoadedAgainUsableAndToldOnce) {
    auto main = main_window();
    ASSERT_TRUE(pump_until([&] { return rendered(main); }));
    ASSERT_TRUE(evaluate(main, "window.__before = true; 0").ok());
    const auto killed = web_processes();
    ASSERT_FALSE(killed.empty());

    testing::internal::CaptureStderr();
    for (pid_t pid : killed) kill(pid, SIGKILL);
    const bool back = pump_until([&] {
        auto fresh = evaluate(main, "window.__before === undefined && !!window.__TRENQ__");
        return fresh.ok() && *fresh == "true" && rendered(main);
    }, std::chrono::seconds(20));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << "the page came back";
    EXPECT_EQ(err, "[shell] the page of window `main` stopped: its web process crashed; loading it again\n");

    CommandOutcome bridge = call_command(main, "engine_info");
    EXPECT_TRUE(bridge.resolved) << bridge.value;
    auto told = [&] {
        auto notice = evaluate(main, "[window.__CORVANTA_PAGE_RELOADED__ || null, "
                                     "[...document.querySelectorAll('.storage-notice span')].map(s => s.textContent)]");
        return notice.ok() ? json::parse(*notice) : json();
    };
    EXPECT_EQ(told(), json::array({{{"reason", "crashed"}}, {"页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。"}}));

    // The next load is an ordinary one: nothing more to tell.
    ASSERT_TRUE(evaluate(main, "window.__again = true; location.reload(); 0").ok());
    ASSERT_TRUE(pump_until([&] {
        auto fresh = evaluate(main, "window.__again === undefined");
        return fresh.ok() && *fresh == "true" && rendered(main);
    }));
    EXPECT_EQ(told(), json::array({nullptr, json::array()}));
}

}  // namespace
}  // namespace corvanta::gui
