#pragma once
// The web view of a viewer window: one address of another origin (an image,
// say) and nothing else. It runs no page scripts of ours and has no bridge;
// the document's own scripts are switched off; it follows no link or
// redirect away from its address, opens no window, and shows only what it
// can show itself (nothing is downloaded).
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop::viewer {

// A new view that will show `url` once loaded.
WebKitWebView* make_view(WebKitWebContext* context, const std::string& url);

// Escape closes the window, as its close button does.
void close_on_escape(GtkWindow* window);

}  // namespace desktop::viewer
