// What the desktop session sees of our windows: to which application they
// belong, which icon they carry, and how small the main window's page may
// become. The SessionWindows tests hold under X11 and under Wayland alike:
// they run under Xvfb with the others, and once more under a headless
// Wayland compositor (tests/support/weston-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "gui_support.hpp"
#include "lib/main_window.hpp"
#include "x11_support.hpp"

namespace corvanta::gui {
namespace {

using nlohmann::json;

const std::string IDENTIFIER = "top.quillmoor.deskora";

GtkWindow* native(const desktop::Window& window) { return GTK_WINDOW(app().native_window(window.label())); }

// The app ids that the compositor was sent, in order, from its protocol log.
std::vector<std::string> wayland_app_ids() {
    const char* log = std::getenv("CORVANTA_WESTON_LOG");
    EXPECT_NE(log, nullptr) << "run under tests/support/weston-run, whose compositor logs what it is sent";
    if (log == nullptr) return {};
    static const std::regex set_app_id(R"re(xdg_toplevel@\d+\.set_app_id\("([^"]*)"\))re");
    const std::string text = read_file(log);
    std::vector<std::string> ids;
    for (std::sregex_iterator it(text.begin(), text.end(), set_app_id), end; it != end; ++it) ids.push_back((*it)[1]);
    return ids;
}

// The page's viewport, as the page sees it: [innerWidth, innerHeight].
json viewport(const desktop::Window& window) {
    auto size = evaluate(window, "[innerWidth, innerHeight]");
    return size.ok() ? json::parse(*size) : json();
}

class SessionWindows : public WindowsTest {};

// The desktop joins windows to the desktop entry named after the identifier
// (whose StartupWMClass is the identifier too): the splash, the main window
// and a viewer are one application, shown with the entry's name and icon.
TEST_F(SessionWindows, EveryWindowBelongsToTheApplicationsEntry) {
    // Each window as it opens (the main window closes the splash).
    auto x_class = [](const desktop::Window& window) {
        if (!on_x11()) return;
        EXPECT_EQ(x_class_of(native(window)), std::vector<std::string>({IDENTIFIER, IDENTIFIER})) << window.label();
    };
    x_class(splash_window());
    x_class(main_window());
    auto viewer = app().show_viewer(
        {.url = "http://127.0.0.1:9/figure.png", .title = "figure", .owner = std::string(MAIN_LABEL)});
    ASSERT_TRUE(viewer.ok()) << viewer.error();
    x_class(*viewer);
    if (on_x11()) return;
    // Under Wayland: what the compositor was sent, one app id a window.
    std::vector<std::string> ids;
    EXPECT_TRUE(pump_until([&] { return (ids = wayland_app_ids()).size() >= 3; })) << "sent so far: " << ids.size();
    EXPECT_EQ(ids, std::vector<std::string>(ids.size(), IDENTIFIER));
}

// The window is 980 x 640 at the least, measured where the page draws:
// whatever title bar and frame the session puts around it.
TEST_F(SessionWindows, TheMainWindowsPageNeverGetsSmallerThanItsMinimum) {
    auto main = main_window();
    ASSERT_TRUE(pump_until([&] { return viewport(main) == json::array({1280, 820}); })) << viewport(main);
    gtk_window_resize(native(main), 500, 300);
    json size;
    ASSERT_TRUE(pump_until([&] {
        size = viewport(main);
        return size.is_array() && size[0] != 1280 && size[1] != 820;
    })) << "the window never became smaller: " << size;
    EXPECT_EQ(size, json::array({980, 640}));
}

class X11Windows : public WindowsTest {};

// A panel shows the icon a window carries (_NET_WM_ICON) where no desktop
// entry names the window: the application's own, at the sizes panels use.
TEST_F(X11Windows, TheSplashAndTheMainWindowCarryTheApplicationsIcon) {
    ASSERT_TRUE(on_x11());
    GList* defaults = gtk_window_get_default_icon_list();
    ASSERT_NE(defaults, nullptr) << "GTK's default icon";
    g_list_free(defaults);

    // Each window as it opens (the main window closes the splash).
    auto carries_the_icon = [](const desktop::Window& window) {
        std::vector<unsigned long> icons;
        EXPECT_TRUE(pump_until([&] { return !(icons = x_cardinals_of(native(window), "_NET_WM_ICON")).empty(); }))
            << window.label() << " carries no _NET_WM_ICON";
        // Icons one after another: width, height, then ARGB pixels row by row.
        std::vector<unsigned long> sizes;
        for (size_t at = 0; at + 2 <= icons.size();) {
            const unsigned long width = icons[at], height = icons[at + 1];
            ASSERT_EQ(width, height) << window.label();
            ASSERT_LE(at + 2 + width * height, icons.size()) << window.label();
            const unsigned long middle = icons[at + 2 + (height / 2) * width + width / 2];
            EXPECT_EQ(middle >> 24 & 0xff, 0xffu) << window.label() << ": the drawn icon, opaque in the middle";
            sizes.push_back(width);
            at += 2 + width * height;
        }
        for (unsigned long size : {16ul, 32ul, 48ul})
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << window.label() << ": " << size;
    };
    carries_the_icon(splash_window());
    carries_the_icon(main_window());
}

}  // namespace
}  // namespace corvanta::gui
