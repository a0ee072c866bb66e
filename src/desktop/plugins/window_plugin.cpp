// Read-only queries about our windows and the monitors they are on. Sizes and
// positions are physical pixels: GTK's application pixels times the scale.
#include <gtk/gtk.h>

#include <cctype>

#include "desktop/app.hpp"
#include "desktop/plugins/plugins.hpp"

namespace desktop::plugins {

namespace {

using corvanta::Error;
using Handler = std::function<CommandReply(const App&, const Invocation&)>;

// The calling window, or the one named by an optional `label` argument.
Result<GtkWindow*> target_window(const App& a, const Invocation& call, std::string_view command) {
    // An absent `label` targets the calling window; a present value that is not a string is an
    // argument error.
    auto given = optional_string_arg(call, "label");
    if (!given) return Error{invalid_args("label", command, given.error()).error()};
    const std::string label = given->value_or(call.window_label);
    auto* window = static_cast<GtkWindow*>(a.native_window(label));
    if (window == nullptr) return Error{"window not found: " + label};
    return window;
}

// A query about one window.
std::pair<const std::string, Handler> query(std::string name, std::function<json(GtkWindow*)> answer) {
    Handler handler = [name, answer](const App& a, const Invocation& call) -> CommandReply {
        auto window = target_window(a, call, name);
        if (!window) return Error{window.error()};
        return answer(*window);
    };
    return {std::move(name), std::move(handler)};
}

// The scale is an integer, so every size and position below is an exact multiple of it.
int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// An 800×600 window at scale 2 is reported as 1600×1200.
json size_json(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }
json point_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A window not yet realised has no GdkWindow; its empty state reads as all flags off.
GdkWindowState state_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// The frame the window manager draws around it; the window itself before it has one.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // The extents include the window manager's decorations and are given in root coordinates.
        gdk_window_get_frame_extents(gdk, &frame);
        return frame;
    }
    // Before realisation the window's own position and size are used, without decorations.
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
    return frame;
}

// Only ordinary top-level windows get minimise and maximise buttons; our
// fixed windows (the splash) are dialogs to the window manager.
bool has_normal_frame(GtkWindow* window) { return gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL; }
// Both a normal type hint and resizability are needed.
bool is_maximizable(GtkWindow* window) { return has_normal_frame(window) && gtk_window_get_resizable(window); }

json monitor_json(GdkMonitor* monitor) {
    // A missing monitor answers JSON null, which current_monitor and monitor_from_point rely on.
    if (monitor == nullptr) return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);  // on X11, the output's name
    return {
        {"name", model ? json(model) : json(nullptr)},
        {"size", size_json(area.width, area.height, scale)},
        {"position", point_json(area.x, area.y, scale)},
        {"scaleFactor", static_cast<double>(scale)},
    };
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// The monitor holding a point given in physical pixels.
GdkMonitor* monitor_at(GdkDisplay* display, double x, double y) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const double scale = gdk_monitor_get_scale_factor(monitor);
        if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
            y < (area.y + area.height) * scale)
            return monitor;
    }
    return nullptr;
}

// The comparison ignores case, so "Adwaita-Dark" and "Foo:dark" both count as dark.
bool ends_with_dark(const char* theme_name) {
    if (theme_name == nullptr) return false;
    std::string name(theme_name);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.ends_with("-dark") || name.ends_with(":dark");
}

// The value is required; any JSON number, integer or not, is read as a double.
Result<double> number_arg(const Invocation& call, std::string_view key) {
    if (!call.args.is_object() || !call.args.contains(key)) return Error{"missing field `" + std::string(key) + "`"};
    const json& value = call.args.at(std::string(key));
    if (!value.is_number()) return Error{"invalid type: " + value.dump() + ", expected a number"};
    return value.get<double>();
}

}  // namespace

PluginCommands window() {
    return {
        query("inner_size",
              [](GtkWindow* w) {
                  int width = 0, height = 0;
                  gtk_window_get_size(w, &width, &height);
                  return size_json(width, height, scale_of(w));
              }),
        query("outer_size",
              [](GtkWindow* w) {
                  GdkRectangle frame = frame_of(w);
                  return size_json(frame.width, frame.height, scale_of(w));
              }),
        query("inner_position",
              [](GtkWindow* w) {
                  int x = 0, y = 0;
                  // A realised window reports its origin in root coordinates; otherwise the
                  // window's requested position is used.
                  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
                      gdk_window_get_origin(gdk, &x, &y);
                  } else {
                      gtk_window_get_position(w, &x, &y);
                  }
                  return point_json(x, y, scale_of(w));
              }),
        query("outer_position",
              [](GtkWindow* w) {
                  GdkRectangle frame = frame_of(w);
                  return point_json(frame.x, frame.y, scale_of(w));
              }),
        query("is_always_on_top", [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); }),
        query("is_closable", [](GtkWindow* w) { return json(gtk_window_get_deletable(w) != FALSE); }),
        query("is_decorated", [](GtkWindow* w) { return json(gtk_window_get_decorated(w) != FALSE); }),
        query("is_enabled", [](GtkWindow* w) { return json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE); }),
        query("is_focused", [](GtkWindow* w) { return json(gtk_window_is_active(w) != FALSE); }),
        query("is_fullscreen",
              [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }),
        query("is_maximizable", [](GtkWindow* w) { return json(is_maximizable(w)); }),
        query("is_maximized", [](GtkWindow* w) { return json(gtk_window_is_maximized(w) != FALSE); }),
        query("is_minimizable", [](GtkWindow* w) { return json(has_normal_frame(w)); }),
        query("is_minimized", [](GtkWindow* w) { return json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }),
        query("is_resizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); }),
        query("is_visible", [](GtkWindow* w) { return json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }),
        query("scale_factor", [](GtkWindow* w) { return json(static_cast<double>(scale_of(w))); }),
        query("title",
              [](GtkWindow* w) {
                  const char* title = gtk_window_get_title(w);
                  return json(title ? title : "");
              }),
        // Many desktops choose dark mode by theme name ("Adwaita-dark")
        // rather than by the preference flag.
        query("theme",
              [](GtkWindow* w) {
                  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(w));
                  gboolean prefer_dark = FALSE;
                  g_autofree char* theme_name = nullptr;
                  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                               &theme_name, nullptr);
                  // Either the preference flag or a dark-suffixed theme name gives "dark".
                  return json(prefer_dark || ends_with_dark(theme_name) ? "dark" : "light");
              }),
        query("current_monitor",
              [](GtkWindow* w) {
                  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
                  // A window with no GdkWindow yet has no monitor, so the answer is null.
                  return monitor_json(gdk ? gdk_display_get_monitor_at_window(display_of(w), gdk) : nullptr);
              }),
        query("primary_monitor",
              [](GtkWindow* w) { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); }),
        query("available_monitors",
              [](GtkWindow* w) {
                  json monitors = json::array();
                  GdkDisplay* display = display_of(w);
                  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
                  return monitors;
              }),
        query("cursor_position",
              [](GtkWindow* w) {
                  GdkDisplay* display = display_of(w);
                  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
                  int x = 0, y = 0;
                  // Without a pointer device the position stays at 0,0.
                  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
                  // The pointer position is scaled by the monitor under it, or by 1 when no
                  // monitor is found there.
                  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
                  return point_json(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
              }),
        {"monitor_from_point",
         [](const App& a, const Invocation& call) -> CommandReply {
             // The window is resolved before the coordinates, so a missing window is reported
             // ahead of bad x or y.
             auto window = target_window(a, call, "monitor_from_point");
             if (!window) return Error{window.error()};
             auto x = number_arg(call, "x");
             if (!x) return invalid_args("x", "monitor_from_point", x.error());
             auto y = number_arg(call, "y");
             if (!y) return invalid_args("y", "monitor_from_point", y.error());
             // x and y are taken as physical pixels, matching the positions these queries report.
             return monitor_json(monitor_at(display_of(*window), *x, *y));
         }},
        {"get_all_windows",
         [](const App& a, const Invocation&) -> CommandReply { return json(a.window_labels()); }},
        // The title bar's double click: a window that cannot be maximised stays as it is.
        query("internal_toggle_maximize",
              [](GtkWindow* w) {
                  // A window that is not maximizable is left unchanged; the answer is null either
                  // way.
                  if (is_maximizable(w)) {
                      if (gtk_window_is_maximized(w)) {
                          gtk_window_unmaximize(w);
                      } else {
                          gtk_window_maximize(w);
                      }
                  }
                  return json(nullptr);
              }),
        {"activity_name", [](const App&, const Invocation& call) { return unsupported(call); }},
        {"scene_identifier", [](const App&, const Invocation& call) { return unsupported(call); }},
    };
}

}  // namespace desktop::plugins
