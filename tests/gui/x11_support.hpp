#pragma once
// What the X server holds about our windows, read the way a window manager
// or a panel reads it. Only under X11.
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace corvanta::gui {

bool on_x11();

// WM_CLASS of the window: {instance, class}; empty when it has none.
std::vector<std::string> x_class_of(GtkWindow* window);

// A property of 32-bit values (CARDINAL) of the window; empty when it has none.
std::vector<unsigned long> x_cardinals_of(GtkWindow* window, const char* property);

}  // namespace corvanta::gui
