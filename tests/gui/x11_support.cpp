/*
 * Reads a GTK window's WM_CLASS and CARDINAL properties straight from the X server, through the X
 * display and window id that GDK holds for it. The window must already have a GdkWindow, that is,
 * be realized, and the display must be X11, which on_x11 tells.
 */
#include "x11_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvanta::gui {

namespace {

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

Window xid_of(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

}  // namespace

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

std::vector<std::string> x_class_of(GtkWindow* window) {
    XClassHint hint{};
    // XGetClassHint returns zero when the window has no WM_CLASS, and the result is then empty.
    if (!XGetClassHint(x_display(), xid_of(window), &hint)) return {};
    // Instance first, then class; a half the server leaves null becomes an empty string.
    std::vector<std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

std::vector<unsigned long> x_cardinals_of(GtkWindow* window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(x_display(), property, False);
    // Asks from offset 0 for up to 1 << 24 32-bit units of the property, without deleting it; a
    // missing property or a failed read gives an empty result.
    if (XGetWindowProperty(x_display(), xid_of(window), atom, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count,
                           &left, &data) != Success ||
        data == nullptr)
        return {};
    // Xlib hands 32-bit values over as longs.
    std::vector<unsigned long> values;
    // A property of another type or format is dropped; with format 32, Xlib stores each item in a
    // long, so count steps over longs.
    if (type == XA_CARDINAL && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    XFree(data);
    return values;
}

}  // namespace corvanta::gui
