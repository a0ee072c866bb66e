#pragma once
// The web view of a viewer window: the image at one address of another
// origin, and nothing else. The address is fetched once, by us rather than by
// the page (desktop/fetch_once.hpp): no redirect followed, no Referer, no
// credentials, the answer read within the ViewerSpec's limits of size and silence.
// The page shows it as an image (which loads nothing and runs nothing), or
// says in one line why it cannot. It has no bridge and runs none of the
// document's scripts; it follows no link, opens no window and downloads
// nothing.
#include "desktop/app.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop::viewer {

// A new view that shows the image at the ViewerSpec's address once asked to load it.
WebKitWebView* make_view(WebKitWebContext* context, const ViewerSpec& spec);

// Shows the view's page again, as after its web process ended. WebKit's own
// reload brings nothing back: the page was never fetched.
void show_again(WebKitWebView* view);

// Escape closes the window, as its close button does.
void close_on_escape(GtkWindow* window);

}  // namespace desktop::viewer
