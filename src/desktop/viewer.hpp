#pragma once
// The web view of a viewer window: the image at one address of another
// origin, and nothing else. It fetches that address once, following no
// redirect and sending no Referer, and shows the answer as an image (which
// loads nothing and runs nothing), or says in one line why it cannot. It has
// no bridge and runs none of the document's scripts; it follows no link,
// opens no window and downloads nothing.
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop::viewer {

// A new view that shows the image at `url` once asked to load that address.
WebKitWebView* make_view(WebKitWebContext* context, const std::string& url);

// Shows the view's page again, as after its web process ended. WebKit's own
// reload brings nothing back: the page was never fetched.
void show_again(WebKitWebView* view);

// Escape closes the window, as its close button does.
void close_on_escape(GtkWindow* window);

}  // namespace desktop::viewer
