// The path, window and dialog command areas as page script reaches them
// through the bridge in our two windows. Dialogs are answered by a hand that
// acts from inside their modal loop, as a user would.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "dialog_hand.hpp"
#include "gui_support.hpp"
#include "lib/main_window.hpp"
#include "splash/open_splash.hpp"
#include "splash/splash.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <gdk/gdkx.h>

namespace corvanta::gui {
namespace {

using nlohmann::json;

// Looks up the toolkit window behind a window label through the app and casts it, so tests can
// compare dialog parents and reach X window ids.
GtkWindow* native(std::string_view label) { return static_cast<GtkWindow*>(app().native_window(label)); }

using Reply = CommandOutcome;

// Adds nothing to WindowsTest; each test gets its windows from main_window() and splash_window().
class Plugins : public WindowsTest {};

// ---- path ------------------------------------------------------------------

TEST_F(Plugins, PathCommandsAnswerInBothWindows) {
    // Relative paths given to resolve are expected to be anchored at the process's current
    // directory: {"x", "../y"} becomes cwd/x/../y, which normalises to cwd + "/y".
    const std::string cwd = std::filesystem::current_path().string();
    // Expected root for resolve_directory: appData answers with it unchanged, and appLog with a
    // path is expected under its logs subfolder.
    const std::string app_data = desktop::web_data_dir();
    struct Case {
        std::string command;
        json args;
        Reply want;
    };
    // A resolved reply carries the result and a rejected one carries the error text. For example,
    // extname of "/a/b.tar.gz" gives only the last suffix "gz". basename with ext "txt" gives "b",
    // while a null ext keeps "b.txt". normalize turns "/a/../b//c/." into "/b/c". In resolve, the
    // absolute "/etc" discards the earlier "x", giving "/etc/y".
    const std::vector<Case> cases = {
        {"basename", {{"path", "/a/b.txt"}, {"ext", "txt"}}, {true, "b"}},
        {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, {true, "b.txt"}},
        {"dirname", {{"path", "/a/b.txt"}}, {true, "/a"}},
        {"extname", {{"path", "/a/b.tar.gz"}}, {true, "gz"}},
        {"extname", {{"path", "/a/b"}}, {false, "path `/a/b` has no extension"}},
        {"is_absolute", {{"path", "a/b"}}, {true, false}},
        {"normalize", {{"path", "/a/../b//c/."}}, {true, "/b/c"}},
        {"join", {{"paths", {"a", "b/../c", "d"}}}, {true, "a/c/d"}},
        {"resolve", {{"paths", {"x", "../y"}}}, {true, cwd + "/y"}},
        {"resolve", {{"paths", {"x", "/etc", "y"}}}, {true, "/etc/y"}},
        {"resolve_directory", {{"directory", "appData"}}, {true, app_data}},
        {"resolve_directory", {{"directory", "appLog"}, {"path", "engine.log"}}, {true, app_data + "/logs/engine.log"}},
        {"join", {{"paths", "a/b"}},
         {false, "invalid args `paths` for command `join`: invalid type: expected a sequence of strings"}},
        {"join", {{"paths", {"a", 1}}},
         {false, "invalid args `paths` for command `join`: invalid type: item 1 is not a string"}},
        {"basename", {{"path", 3}},
         {false, "invalid args `path` for command `basename`: invalid type: integer `3`, expected a string"}},
        {"dirname", json::object(), {false, "invalid args `path` for command `dirname`: missing field `path`"}},
        {"resolve_directory", {{"directory", "appData"}, {"path", false}},
         {false, "invalid args `path` for command `resolve_directory`: invalid type: boolean `false`, expected a string"}},
    };
    // The whole table runs from both windows, so the answers must not depend on which window's
    // page calls; the label goes into every failure message.
    for (const auto& window : {main_window(), splash_window()}) {
        for (const auto& c : cases) {
            // Path commands are addressed as "plugin:path|" followed by the command name.
            Reply got = call_command(window, "plugin:path|" + c.command, c.args);
            EXPECT_EQ(got.resolved, c.want.resolved) << window.label() << " " << c.command << " " << c.args;
            EXPECT_EQ(got.value, c.want.value) << window.label() << " " << c.command << " " << c.args;
        }
    }
    // Only the start of the message is compared, so the full list of accepted names after
    // `appCache` is not pinned down here.
    Reply unknown = call_command(main_window(), "plugin:path|resolve_directory", {{"directory", "Downloads"}});
    EXPECT_FALSE(unknown.resolved);
    EXPECT_TRUE(unknown.value.get<std::string>().starts_with(
        "invalid args `directory` for command `resolve_directory`: unknown directory `Downloads`, expected one of "
        "`appCache`, "))
        << unknown.value;
}

// ---- window ----------------------------------------------------------------

TEST_F(Plugins, WindowQueriesDescribeEachWindow) {
    // One entry per window: the label picks the window, and inner_size and resizable are what that
    // window must report.
    struct Expected {
        std::string label;
        json inner_size;
        bool resizable;  // also maximisable and minimisable: the splash has a dialog's frame
    };
    const std::vector<Expected> windows = {
        {"main", {{"width", 1280}, {"height", 820}}, true},
        {"splash", {{"width", 420}, {"height", 240}}, false},
    };
    // State queries whose answer is the same for both windows; each is compared below with its
    // command name in the message.
    const std::vector<std::pair<std::string, bool>> same_for_both = {
        {"is_visible", true},       {"is_decorated", true},   {"is_closable", true},
        {"is_enabled", true},       {"is_fullscreen", false}, {"is_maximized", false},
        {"is_minimized", false},    {"is_always_on_top", false},
    };
    desktop::Window main = main_window();
    desktop::Window splash = splash_window();
    for (const auto& want : windows) {
        // Both windows are opened before the loop, so the label only selects which handle to ask
        // through.
        const desktop::Window& window = want.label == "main" ? main : splash;
        // Sends the command with no arguments, so it describes the calling window itself.
        auto ask = [&](const std::string& command) { return call_command(window, "plugin:window|" + command); };
        EXPECT_EQ(ask("inner_size").value, want.inner_size) << want.label;
        // No window manager draws a frame on the test display.
        EXPECT_EQ(ask("outer_size").value, want.inner_size) << want.label;
        EXPECT_EQ(ask("is_resizable").value, want.resizable) << want.label;
        EXPECT_EQ(ask("is_maximizable").value, want.resizable) << want.label;
        EXPECT_EQ(ask("is_minimizable").value, want.resizable) << want.label;
        EXPECT_EQ(ask("title").value, "Corvanta") << want.label;
        EXPECT_EQ(ask("scale_factor").value, 1) << want.label;
        for (const auto& [command, value] : same_for_both) EXPECT_EQ(ask(command).value, value) << want.label << " " << command;

        // Both windows open centred on the one monitor.
        json monitor = ask("current_monitor").value;
        // Stops this test if no monitor object came back, since the centring check below indexes
        // into it.
        ASSERT_TRUE(monitor.is_object()) << want.label << " " << monitor;
        json position = ask("outer_position").value;
        // Without a frame the inner and outer positions coincide, so either can stand for the
        // window's origin.
        EXPECT_EQ(ask("inner_position").value, position) << want.label;
        // On a monitor 1920 wide at x 0, the 1280-wide main window must sit at x 320: 320 + 640 =
        // 960 = 0 + 960. The tolerance of 1 absorbs the rounding of the integer halving.
        for (auto [axis, extent] : {std::pair{"x", "width"}, std::pair{"y", "height"}}) {
            int window_centre = position[axis].get<int>() + want.inner_size[extent].get<int>() / 2;
            int monitor_centre = monitor["position"][axis].get<int>() + monitor["size"][extent].get<int>() / 2;
            EXPECT_NEAR(window_centre, monitor_centre, 1) << want.label << " " << axis;
        }
    }
}

TEST_F(Plugins, WindowQueriesNameAnotherWindowByLabel) {
    desktop::Window main = main_window();
    // Opens the splash without keeping its handle, only so that lookups by the "splash" label find
    // a window.
    splash_window();
    struct Case {
        json args;
        Reply want;
    };
    // A null label falls back to the calling window (main). An unknown label is rejected with
    // "window not found", and a label of the wrong type fails argument checking.
    const std::vector<Case> cases = {
        {{{"label", "splash"}}, {true, {{"width", 420}, {"height", 240}}}},
        {{{"label", "main"}}, {true, {{"width", 1280}, {"height", 820}}}},
        {{{"label", nullptr}}, {true, {{"width", 1280}, {"height", 820}}}},
        {{{"label", "nowhere"}}, {false, "window not found: nowhere"}},
        {{{"label", 7}},
         {false, "invalid args `label` for command `inner_size`: invalid type: integer `7`, expected a string"}},
    };
    for (const auto& c : cases) {
        Reply got = call_command(main, "plugin:window|inner_size", c.args);
        EXPECT_EQ(got.resolved, c.want.resolved) << c.args;
        EXPECT_EQ(got.value, c.want.value) << c.args;
    }
    // The label argument works for other window commands too: asked from main about the splash,
    // is_resizable answers false.
    EXPECT_EQ(call_command(main, "plugin:window|is_resizable", {{"label", "splash"}}).value, false);
}

TEST_F(Plugins, AllWindowsAreListedByLabel) {
    desktop::Window main = main_window();
    desktop::Window splash = splash_window();
    // Windows are listed by label, main before splash.
    EXPECT_EQ(call_command(main, "plugin:window|get_all_windows").value, json::array({"main", "splash"}));
    splash.close();
    // Waits until the splash has actually closed; if it were still open, the next listing could
    // not tell anything.
    ASSERT_TRUE(wait_closed(SPLASH_LABEL));
    EXPECT_EQ(call_command(main, "plugin:window|get_all_windows").value, json::array({"main"}));
}

TEST_F(Plugins, MonitorsAndTheCursor) {
    desktop::Window main = main_window();
    GdkDisplay* display = gdk_display_get_default();
    // The expected monitor is built from the root window, which only matches when a single screen
    // starts at the origin.
    ASSERT_EQ(gdk_display_get_n_monitors(display), 1) << "the test display has one screen";
    GdkWindow* root = gdk_get_default_root_window();  // the whole X screen
    const json screen = {
        {"size", {{"width", gdk_window_get_width(root)}, {"height", gdk_window_get_height(root)}}},
        {"position", {{"x", 0}, {"y", 0}}},
        {"scaleFactor", 1},
    };
    json monitors = call_command(main, "plugin:window|available_monitors").value;
    ASSERT_EQ(monitors.size(), 1u) << monitors;
    json monitor = monitors[0];
    // The monitor name may be a string or null, so it is checked for type and then erased before
    // the remaining fields are compared exactly.
    EXPECT_TRUE(monitor["name"].is_string() || monitor["name"].is_null()) << monitor;
    monitor.erase("name");
    EXPECT_EQ(monitor, screen);
    EXPECT_EQ(call_command(main, "plugin:window|current_monitor").value, monitors[0]);
    json primary = call_command(main, "plugin:window|primary_monitor").value;
    // primary_monitor may answer null when none is named; otherwise it must be the one monitor.
    EXPECT_TRUE(primary.is_null() || primary == monitors[0]) << primary;

    const int width = screen["size"]["width"];
    const int height = screen["size"]["height"];
    struct Case {
        json args;
        Reply want;
    };
    // Coordinates may be fractional: width - 0.5 still lies on the screen. x == width is one pixel
    // past the right edge and y == -1 is above the top, and both give null. A missing y or a
    // string x fails argument checking.
    const std::vector<Case> points = {
        {{{"x", 0}, {"y", 0}}, {true, monitors[0]}},
        {{{"x", width - 0.5}, {"y", height - 1}}, {true, monitors[0]}},
        {{{"x", width}, {"y", 10}}, {true, nullptr}},
        {{{"x", 10}, {"y", -1}}, {true, nullptr}},
        {{{"x", 10}}, {false, "invalid args `y` for command `monitor_from_point`: missing field `y`"}},
        {{{"x", "10"}, {"y", 10}},
         {false, "invalid args `x` for command `monitor_from_point`: invalid type: \"10\", expected a number"}},
    };
    for (const auto& c : points) {
        Reply got = call_command(main, "plugin:window|monitor_from_point", c.args);
        EXPECT_EQ(got.resolved, c.want.resolved) << c.args;
        EXPECT_EQ(got.value, c.want.value) << c.args;
    }

    // Moves the real pointer and expects cursor_position to report exactly that pixel; width - 1
    // is the last column.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    for (auto [x, y] : {std::pair{100, 200}, std::pair{width - 1, 3}}) {
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), x, y);
        EXPECT_EQ(call_command(main, "plugin:window|cursor_position").value, json({{"x", x}, {"y", y}}));
    }
}

TEST_F(Plugins, ThemeFollowsTheDarkPreferenceOrADarkThemeName) {
    desktop::Window main = main_window();
    GtkSettings* settings = gtk_settings_get_default();
    // The current preference and theme name are saved so they can be restored at the end; the
    // string g_object_get returns is released with g_free.
    gboolean saved_prefer = FALSE;
    char* saved_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &saved_prefer, "gtk-theme-name", &saved_name, nullptr);
    // The cases below assume the display starts light, so the test stops here otherwise, before
    // any setting is changed.
    ASSERT_EQ(call_command(main, "plugin:window|theme").value, "light") << "the test display starts light";
    struct Case {
        gboolean prefer_dark;
        std::string theme_name;
        std::string want;
    };
    // The prefer-dark flag alone gives dark even with Adwaita. With the flag off, Adwaita-dark is
    // still dark, while HighContrast and Adwaita are light. The last case leaves the settings
    // light again.
    const std::vector<Case> cases = {
        {TRUE, "Adwaita", "dark"},
        {FALSE, "Adwaita-dark", "dark"},
        {FALSE, "HighContrast", "light"},
        {FALSE, "Adwaita", "light"},
    };
    for (const auto& c : cases) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", c.prefer_dark, "gtk-theme-name",
                     c.theme_name.c_str(), nullptr);
        EXPECT_EQ(call_command(main, "plugin:window|theme").value, c.want) << c.theme_name << " " << c.prefer_dark;
    }
    // The default GtkSettings is shared by the whole test process; leaving it dark would break the
    // light start that later theme checks assert.
    g_object_set(settings, "gtk-application-prefer-dark-theme", saved_prefer, "gtk-theme-name", saved_name, nullptr);
    g_free(saved_name);
}

TEST_F(Plugins, PlatformlessWindowCommandsAreUnsupported) {
    desktop::Window main = main_window();
    // These window commands have no meaning on this desktop and must be rejected with the platform
    // message rather than answered.
    for (std::string command : {"plugin:window|activity_name", "plugin:window|scene_identifier"}) {
        Reply got = call_command(main, command);
        EXPECT_FALSE(got.resolved);
        EXPECT_EQ(got.value, "Command " + command + " is not supported on this platform");
    }
}

// Maximise requests go to the window manager as _NET_WM_STATE messages sent
// to the root window; the test display has no manager, so we listen for them
// instead. They name the managed window, so only a filter on all events sees them.
struct StateRequests {
    // Other test processes may share the display: only our windows count.
    std::set<unsigned long> ours;
    // The second data word of an EWMH _NET_WM_STATE message names the first property, so a
    // vertical-maximise name here marks a maximise request.
    std::vector<std::pair<unsigned long, std::string>> seen;  // window, first state named

    // Passes every event on unchanged, so GTK's own handling is not disturbed. It records only
    // _NET_WM_STATE client messages whose target is one of our windows.
    static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* event = static_cast<XEvent*>(native);
        auto* requests = static_cast<StateRequests*>(data);
        if (event->type == ClientMessage && event->xclient.message_type == gdk_x11_get_xatom_by_name("_NET_WM_STATE") &&
            requests->ours.count(event->xclient.window))
            requests->seen.emplace_back(event->xclient.window,
                                        gdk_x11_get_xatom_name(static_cast<Atom>(event->xclient.data.l[1])));
        return GDK_FILTER_CONTINUE;
    }
};

TEST_F(Plugins, ToggleMaximizeAsksOnlyForResizableWindows) {
    desktop::Window main = main_window();
    desktop::Window splash = splash_window();
    GdkWindow* root = gdk_get_default_root_window();
    // The X id of the GDK window that belongs to a label's toolkit window.
    auto xid = [](std::string_view label) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(native(label)))); };
    StateRequests requests{.ours = {xid("main"), xid("splash")}};
    const GdkEventMask root_events = gdk_window_get_events(root);
    // Selecting substructure events on the root lets this client receive messages addressed there
    // to the window manager; the old mask is kept for restoring.
    gdk_window_set_events(root, static_cast<GdkEventMask>(root_events | GDK_SUBSTRUCTURE_MASK));
    // A null window installs the filter for events on every window, which is needed because the
    // message arrives at the root but names our window.
    gdk_window_add_filter(nullptr, StateRequests::on_event, &requests);

    // The splash is asked first: a non-resizable window must resolve null without sending any
    // request.
    for (const auto& window : {splash, main}) {
        Reply got = call_command(window, "plugin:window|internal_toggle_maximize");
        EXPECT_TRUE(got.resolved) << got.value;
        EXPECT_EQ(got.value, nullptr);
    }
    // Waits up to two seconds for a first request, then pumps a further 200 ms so that a late
    // request from the splash would still be caught.
    pump_until([&] { return !requests.seen.empty(); }, std::chrono::seconds(2));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    // The filter holds a pointer to the local requests, so it is removed before the comparison and
    // before the struct goes out of scope.
    gdk_window_remove_filter(nullptr, StateRequests::on_event, &requests);
    gdk_window_set_events(root, root_events);
    using Requests = std::vector<std::pair<unsigned long, std::string>>;
    // Exactly one request is expected, and it is for the main window.
    EXPECT_EQ(requests.seen, (Requests{{xid("main"), "_NET_WM_STATE_MAXIMIZED_VERT"}}));
}

// ---- dialogs -----------------------------------------------------------------

// A folder of files to choose from, under the test run's HOME.
std::string picks_folder() {
    // HOME must be set, since getenv's result goes straight into std::string.
    const std::string folder = std::string(std::getenv("HOME")) + "/picks";
    std::filesystem::create_directories(folder + "/inner");
    // Each file holds its own name. Reruns simply overwrite the files, and create_directories
    // accepts an existing folder.
    for (auto name : {"data.csv", "table.tsv", "notes.txt"}) std::ofstream(folder + "/" + name) << name;
    return folder;
}

TEST_F(Plugins, MessageBoxesAnswerNullOnceDismissed) {
    desktop::Window main = main_window();
    desktop::Window splash = splash_window();
    // Holds the window by reference; main and splash outlive the case table.
    struct Case {
        const desktop::Window& window;
        json args;
        std::string title;
        GtkMessageType kind;
        std::string button;
        Hand::Step dismiss;
    };
    // A missing or null title falls back to "Corvanta", and a missing kind means info. okLabel
    // replaces the "_OK" button text. Clicking the button and closing the box must both resolve
    // null.
    const std::vector<Case> cases = {
        {main, {{"message", "Saved."}}, "Corvanta", GTK_MESSAGE_INFO, "_OK", click_ok},
        {splash, {{"message", "Still starting"}, {"kind", "warning"}}, "Corvanta", GTK_MESSAGE_WARNING, "_OK", close_box},
        {main,
         {{"message", "Disk full"}, {"title", "Export"}, {"kind", "error"}, {"okLabel", "Understood"}},
         "Export", GTK_MESSAGE_ERROR, "Understood", click_ok},
        {main, {{"message", "Hello"}, {"kind", "info"}, {"title", nullptr}}, "Corvanta", GTK_MESSAGE_INFO, "_OK", close_box},
    };
    for (const auto& c : cases) {
        // The hand must exist before call_command, which returns only once the dialog has been
        // answered.
        Hand hand(c.dismiss);
        Reply got = call_command(c.window, "plugin:dialog|message", c.args);
        EXPECT_TRUE(got.resolved) << c.args << " " << got.value;
        EXPECT_EQ(got.value, nullptr) << c.args;
        const Seen& seen = hand.seen();
        // Stops the case if no dialog was found or the hand did not finish, since the seen fields
        // below would be meaningless.
        ASSERT_TRUE(seen.found && hand.done()) << c.args;
        EXPECT_FALSE(seen.gave_up) << c.args;
        // The box must be parented to the window whose page asked, not always to main.
        EXPECT_EQ(seen.parent, native(c.window.label())) << c.args;
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.text, c.args["message"]);
        EXPECT_EQ(seen.title, c.title) << c.args;
        EXPECT_EQ(seen.kind, c.kind) << c.args;
        EXPECT_EQ(seen.button, c.button) << c.args;
    }
}

TEST_F(Plugins, PageAlertsBecomeMessageBoxes) {
    desktop::Window main = main_window();
    Hand hand(click_ok);
    // The escaped \\n reaches the script as \n, which becomes a real line break in the alert text
    // checked below.
    ASSERT_TRUE(evaluate(main, "alert('Line one\\nline two'); 0").ok());
    // The alert is answered while events are pumped here, not inside evaluate.
    ASSERT_TRUE(pump_until([&] { return hand.done(); }));
    EXPECT_EQ(hand.seen().text, "Line one\nline two");
    EXPECT_EQ(hand.seen().parent, native("main"));
}

TEST_F(Plugins, DialogArgumentsAreCheckedBeforeAnythingOpens) {
    desktop::Window main = main_window();
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Every malformed argument must be rejected with its exact message; filters are named by their
    // index in the list.
    const std::vector<Case> cases = {
        {"message", json::object(), "invalid args `message` for command `message`: missing field `message`"},
        {"message", {{"message", "x"}, {"kind", "fatal"}},
         "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
        {"message", {{"message", "x"}, {"okLabel", 1}},
         "invalid args `okLabel` for command `message`: invalid type: integer `1`, expected a string"},
        {"open", {{"directory", "yes"}}, "invalid args `directory` for command `open`: invalid type: \"yes\", expected a boolean"},
        {"open", {{"multiple", 1}}, "invalid args `multiple` for command `open`: invalid type: 1, expected a boolean"},
        {"open", {{"filters", {{{"name", "Tables"}}}}},
         "invalid args `filters` for command `open`: filter 0 needs a sequence `extensions`"},
        {"save", {{"filters", {{{"name", "A"}, {"extensions", {"a"}}}, {{"extensions", {"b"}}}}}},
         "invalid args `filters` for command `save`: filter 1 needs a string `name`"},
        {"save", {{"filters", {{{"name", "A"}, {"extensions", {"a", 2}}}}}},
         "invalid args `filters` for command `save`: filter 0 has an extension that is not a string"},
        {"save", {{"defaultPath", json::array()}},
         "invalid args `defaultPath` for command `save`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        Hand hand(cancel);  // answers anything that would open by mistake
        Reply got = call_command(main, "plugin:dialog|" + c.command, c.args);
        EXPECT_FALSE(got.resolved) << c.args;
        EXPECT_EQ(got.value, c.error) << c.args;
        // found staying false proves that the argument check failed before any dialog was built.
        EXPECT_FALSE(hand.seen().found) << c.command << " " << c.args << " opened a dialog";
    }
}

TEST_F(Plugins, FileDialogsAnswerTheChoiceOrNull) {
    desktop::Window main = main_window();
    const std::string folder = picks_folder();
    struct Case {
        std::string command;
        json args;
        Hand::Step act;
        json want;
        GtkFileChooserAction action;
        std::string title;
        std::vector<std::string> filters;
        bool multiple = false;
        std::string current_name;  // save dialogs
    };
    // Without a title, the dialogs are titled "Open File", "Open Folder" or "Save File". With
    // multiple, a single choice comes back in an array, while cancelling still gives null. The
    // file name in a save's defaultPath becomes the current name, whether given as a full path or
    // alone.
    const std::vector<Case> cases = {
        {"open", json::object(), cancel, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", {}},
        {"open",
         {{"title", "Pick data"}, {"filters", {{{"name", "Tables"}, {"extensions", {"csv", ".tsv"}}}, {{"name", "All"}, {"extensions", {"*"}}}}}},
         choose(folder + "/data.csv"), folder + "/data.csv", GTK_FILE_CHOOSER_ACTION_OPEN, "Pick data",
         {"Tables: a.csv B.CSV d.tsv", "All: a.csv B.CSV c.Tsv d.tsv e.txt csv"}},
        {"open", {{"defaultPath", folder + "/notes.txt"}}, accept_once_holding(folder + "/notes.txt"), folder + "/notes.txt",
         GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", {}},
        {"open", {{"multiple", true}, {"defaultPath", folder}}, choose(folder + "/table.tsv"),
         json::array({folder + "/table.tsv"}), GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", {}, true},
        {"open", {{"multiple", true}}, cancel, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", {}, true},
        {"open", {{"directory", true}}, choose(folder + "/inner"), folder + "/inner",
         GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Open Folder", {}},
        {"save", {{"defaultPath", folder + "/report.csv"}}, accept_once_holding(folder + "/report.csv"),
         folder + "/report.csv", GTK_FILE_CHOOSER_ACTION_SAVE, "Save File", {}, false, "report.csv"},
        {"save", {{"title", "Export"}, {"defaultPath", "summary.txt"}}, cancel, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
         "Export", {}, false, "summary.txt"},
    };
    for (const auto& c : cases) {
        Hand hand(c.act);
        // Blocks while the hand works the chooser from inside its modal loop.
        Reply got = call_command(main, "plugin:dialog|" + c.command, c.args);
        const Seen& seen = hand.seen();
        ASSERT_TRUE(seen.found && hand.done()) << c.command << " " << c.args;
        EXPECT_FALSE(seen.gave_up) << c.command << " " << c.args;
        EXPECT_TRUE(got.resolved) << c.command << " " << c.args << " " << got.value;
        EXPECT_EQ(got.value, c.want) << c.command << " " << c.args;
        EXPECT_EQ(seen.parent, native("main"));
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.action, c.action) << c.command << " " << c.args;
        EXPECT_EQ(seen.title, c.title) << c.command << " " << c.args;
        // Each filter is compared in the form the hand reports it.
        EXPECT_EQ(seen.filters, c.filters) << c.command << " " << c.args;
        EXPECT_EQ(seen.multiple, c.multiple) << c.command << " " << c.args;
        EXPECT_EQ(seen.current_name, c.current_name) << c.command << " " << c.args;
    }
    // Accepting the save dialog only returns the path; no file appears at it.
    EXPECT_FALSE(std::filesystem::exists(folder + "/report.csv")) << "saving chooses a path, it writes nothing";
}

}  // namespace
}  // namespace corvanta::gui
