// A page whose web process dies (killed, or out of memory) comes back: the
// window loads it again, says so on standard error, and the page tells the
// user once what happened. A page that keeps dying is loaded again a few
// times at most; then the window says so, with a button that tries again.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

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

void kill_web_processes() {
    for (pid_t pid : web_processes()) kill(pid, SIGKILL);
}

// The page script's notice of the load again and the notices the page shows.
json told(const desktop::Window& window) {
    auto notice = evaluate(window, "[window.__CORVANTA_PAGE_RELOADED__ || null, "
                                   "[...document.querySelectorAll('.storage-notice span')].map(s => s.textContent)]");
    return notice.ok() ? json::parse(*notice) : json();
}

bool back_and_usable(const desktop::Window& window) {
    auto fresh = evaluate(window, "window.__before === undefined && !!window.__TRENQ__");
    return fresh.ok() && *fresh == "true" && rendered(window);
}

const std::string LOADING_AGAIN = "[shell] the page of window `main` stopped: its web process crashed; loading it again\n";

// Kills the web process of the loads the view starts, at one of their
// events, as many times as asked; counts the loads started.
struct LoadKiller {
    WebKitLoadEvent kill_at;
    int kills_left;
    int killed = 0;
    int loads_started = 0;

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<LoadKiller*>(data);
        if (event == WEBKIT_LOAD_STARTED) ++self->loads_started;
        if (event != self->kill_at || self->kills_left == 0) return;
        // Past the load's start the new process is up and talking to us.
        const auto found = web_processes();
        for (pid_t pid : found) kill(pid, SIGKILL);
        if (!found.empty()) --self->kills_left, ++self->killed;
    }
};

class CrashedPage : public WindowsTest {
protected:
    WebKitWebView* main_view() {
        return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app().native_window(MAIN_LABEL))));
    }
    // Watches the main window's view until the test ends.
    void watch_loads(LoadKiller& killer) {
        WebKitWebView* view = main_view();
        const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(LoadKiller::on_load_changed), &killer);
        watches_.push_back({G_OBJECT(g_object_ref(view)), handler});
    }
    void TearDown() override {
        for (auto [view, handler] : watches_) {
            g_signal_handler_disconnect(view, handler);
            g_object_unref(view);
        }
        watches_.clear();
        WindowsTest::TearDown();
    }

private:
    std::vector<std::pair<GObject*, gulong>> watches_;
};

// What the window shows in place of its page: the texts, and the button.
struct StoppedPanel {
    std::vector<std::string> texts;
    GtkButton* button = nullptr;
};

void collect(GtkWidget* widget, StoppedPanel& panel) {
    if (GTK_IS_LABEL(widget)) panel.texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_BUTTON(widget)) panel.button = GTK_BUTTON(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
            collect(child, *static_cast<StoppedPanel*>(data));
        }, &panel);
}

StoppedPanel stopped_panel(GtkWindow* window) {
    StoppedPanel panel;
    GtkWidget* shown = gtk_bin_get_child(GTK_BIN(window));
    if (shown != nullptr && !WEBKIT_IS_WEB_VIEW(shown)) collect(shown, panel);
    return panel;
}

// Presses and lets go of Enter in the window, as the keyboard does: the
// window hands the key to the widget that has the focus.
void press_enter(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    guint16 keycode = 0;
    g_autofree GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys, &n_keys))
        keycode = static_cast<guint16>(keys[0].keycode);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        g_autoptr(GdkEvent) event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_Return;
        event->key.hardware_keycode = keycode;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
    }
}

// Sets `ended` once the view's web process has ended and the window has heard of it.
gulong on_process_ended(WebKitWebView* view, bool& ended) {
    return g_signal_connect(view, "web-process-terminated",
                            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                                *static_cast<bool*>(data) = true;
                            }),
                            &ended);
}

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
    EXPECT_EQ(told(main), json::array({{{"reason", "crashed"}}, {"页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。"}}));

    // The next load is an ordinary one: nothing more to tell.
    ASSERT_TRUE(evaluate(main, "window.__again = true; location.reload(); 0").ok());
    ASSERT_TRUE(pump_until([&] {
        auto fresh = evaluate(main, "window.__again === undefined");
        return fresh.ok() && *fresh == "true" && rendered(main);
    }));
    EXPECT_EQ(told(main), json::array({nullptr, json::array()}));
}

TEST_F(CrashedPage, APageKilledAgainBeforeItHasLoadedComesBackToldOnce) {
    // The replacement dies as soon as its load has started, or once its document has begun.
    for (WebKitLoadEvent kill_at : {WEBKIT_LOAD_STARTED, WEBKIT_LOAD_COMMITTED}) {
        SCOPED_TRACE(kill_at == WEBKIT_LOAD_STARTED ? "killed when started" : "killed when committed");
        auto main = main_window();
        ASSERT_TRUE(pump_until([&] { return rendered(main); }));
        ASSERT_TRUE(evaluate(main, "window.__before = true; 0").ok());
        LoadKiller killer{.kill_at = kill_at, .kills_left = 1};
        watch_loads(killer);

        testing::internal::CaptureStderr();
        kill_web_processes();
        const bool back = pump_until([&] { return back_and_usable(main); }, std::chrono::seconds(20));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(back) << "the page came back";
        EXPECT_EQ(killer.killed, 1) << "the first load again was killed";
        EXPECT_EQ(err, LOADING_AGAIN + LOADING_AGAIN);
        EXPECT_TRUE(call_command(main, "engine_info").resolved);
        EXPECT_EQ(told(main), json::array({{{"reason", "crashed"}}, {"页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。"}}));
        TearDown();
    }
}

TEST_F(CrashedPage, APageThatKeepsDyingIsLoadedAgainThreeTimesThenOnRequest) {
    auto main = main_window();
    ASSERT_TRUE(pump_until([&] { return rendered(main); }));
    ASSERT_TRUE(evaluate(main, "window.__before = true; 0").ok());
    auto* window = static_cast<GtkWindow*>(app().native_window(MAIN_LABEL));
    WebKitWebView* view = main_view();
    LoadKiller killer{.kill_at = WEBKIT_LOAD_COMMITTED, .kills_left = 3};
    watch_loads(killer);

    testing::internal::CaptureStderr();
    kill_web_processes();
    const bool stopped = pump_until([&] { return stopped_panel(window).button != nullptr; }, std::chrono::seconds(30));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << "the window says the page could not be loaded again";
    EXPECT_EQ(killer.loads_started, 3);
    EXPECT_EQ(err, LOADING_AGAIN + LOADING_AGAIN + LOADING_AGAIN +
                       "[shell] the page of window `main` stopped: its web process crashed again; it is loaded again "
                       "when the user asks\n");
    const StoppedPanel panel = stopped_panel(window);
    EXPECT_EQ(panel.texts, (std::vector<std::string>{"页面进程多次意外退出，未能重新载入。项目保存在本机，未受影响。", "重新载入"}));

    // The button has the keyboard focus: Enter brings the page back in the
    // window, as an ordinary load, and the focus with it.
    EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(panel.button));
    press_enter(window);
    ASSERT_TRUE(pump_until([&] { return gtk_bin_get_child(GTK_BIN(window)) == GTK_WIDGET(view); }))
        << "Enter pressed the button";
    EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(view));
    ASSERT_TRUE(pump_until([&] { return back_and_usable(main); }, std::chrono::seconds(20)));
    EXPECT_EQ(killer.loads_started, 4);
    EXPECT_TRUE(call_command(main, "engine_info").resolved);
    EXPECT_EQ(told(main), json::array({nullptr, json::array()}));

    // Asking for the page started the count afresh: a crash within the same
    // minute loads the page again by itself.
    ASSERT_TRUE(evaluate(main, "window.__before = true; 0").ok());
    testing::internal::CaptureStderr();
    kill_web_processes();
    const bool settled = pump_until([&] { return stopped_panel(window).button != nullptr || back_and_usable(main); },
                                    std::chrono::seconds(20));
    const std::string again = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled) << "the page came back or the window gave up";
    ASSERT_EQ(stopped_panel(window).button, nullptr) << "the window gave up at once";
    EXPECT_EQ(again, LOADING_AGAIN);
    EXPECT_EQ(told(main), json::array({{{"reason", "crashed"}}, {"页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。"}}));
}

TEST_F(CrashedPage, AScriptSentWhileThePageIsDownRunsInThePageLoadedAgain) {
    auto main = main_window();
    ASSERT_TRUE(pump_until([&] { return rendered(main); }));
    ASSERT_TRUE(evaluate(main, "window.__before = true; 0").ok());
    WebKitWebView* view = main_view();
    bool ended = false;
    const gulong handler = on_process_ended(view, ended);

    testing::internal::CaptureStderr();
    kill_web_processes();
    const bool heard = pump_until([&] { return ended; });
    g_signal_handler_disconnect(view, handler);
    // Sent in the pause before the load again: held until the new page has
    // loaded, then run there.
    auto sent = evaluate(main, "window.__sent = window.__before === undefined && !!window.__TRENQ__; 1");
    const bool back = pump_until([&] { return back_and_usable(main); }, std::chrono::seconds(20));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(heard) << "the web process ended";
    ASSERT_TRUE(back) << "the page came back";
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(*sent, "1");
    auto ran = evaluate(main, "window.__sent === true");
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(*ran, "true") << "it ran in the page loaded again";
    EXPECT_EQ(err, LOADING_AGAIN);
}

}  // namespace
}  // namespace corvanta::gui
