#include "desktop/viewer.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop::viewer {

namespace {

// The page shown at the viewer's address in place of what the address
// answers. Its policy lets it ask for its own origin and show the answer from
// memory, and nothing else; no request of it carries a Referer. The figure
// fits the window's width, and a click shows it at its full size.
constexpr const char* PAGE = R"(<!doctype html>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; connect-src 'self'; img-src blob:; style-src 'unsafe-inline'">
<meta name="referrer" content="no-referrer">
<style>
body { margin: 0; font: 14px sans-serif; }
p { margin: 1em; }
input { display: none; }
img { display: block; margin: auto; max-width: 100%; cursor: zoom-in; }
input:checked + img { max-width: none; cursor: zoom-out; }
</style>
<body>)";

// Run by us once the page has loaded (the page runs no scripts of its own):
// fetches the address once, following no redirect, and shows the answer as
// an image, which loads nothing and runs nothing, or says in one line why it
// cannot.
constexpr const char* SHOW_FIGURE = R"((async () => {
  const say = (why) => {
    const line = document.createElement('p');
    line.textContent = '无法显示这张图：' + why;
    document.body.replaceChildren(line);
  };
  let answer, body;
  try {
    answer = await fetch(location.href, {redirect: 'manual'});
    body = await answer.blob();
  } catch {
    return say('连不上引擎');
  }
  if (answer.type === 'opaqueredirect') return say('引擎答复了重定向');
  if (answer.status === 401 || answer.status === 403) return say('引擎拒绝提供（HTTP ' + answer.status + '）');
  if (!answer.ok) return say('引擎答复 HTTP ' + answer.status);
  const type = body.type.split(';')[0].trim();
  if (body.size === 0) return say('引擎答复为空');
  if (!type.startsWith('image/')) return say('引擎答复的是 ' + (type || '未标类型的内容') + '，不是图片');
  const figure = new Image();
  figure.src = URL.createObjectURL(body);
  try {
    await figure.decode();
  } catch {
    return say('引擎答复的图片无法解码');
  }
  const fullSize = document.createElement('input');
  fullSize.type = 'checkbox';
  const zoom = document.createElement('label');
  zoom.append(fullSize, figure);
  document.body.replaceChildren(zoom);
})();)";

struct Viewer {
    std::string url;
    bool page_asked = false;    // our page is asked for, and not yet let in
    bool page_loading = false;  // our page is loading; once it has, the figure is fetched
};

constexpr const char* VIEWER_KEY = "corvanta-viewer";

void show_page(WebKitWebView* view, Viewer& viewer) {
    viewer.page_asked = true;
    webkit_web_view_load_html(view, PAGE, viewer.url.c_str());
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool own_address = target != nullptr && viewer.url == target;
            if (own_address && viewer.page_asked) {
                viewer.page_asked = false;
                viewer.page_loading = true;
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // Nothing else, redirects included. Any other load of its own
            // address (the first, a reload) shows our page instead of the
            // document the address answers.
            webkit_policy_decision_ignore(decision);
            if (own_address) show_page(view, viewer);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        default:  // a new window
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !viewer.page_loading) return;
    viewer.page_loading = false;
    webkit_web_view_evaluate_javascript(view, SHOW_FIGURE, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

}  // namespace

WebKitWebView* make_view(WebKitWebContext* context, const std::string& url) {
    // Ephemeral: nothing of the other origin is written to the user's page storage.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-ephemeral", TRUE, nullptr));
    webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(view), FALSE);
    auto* viewer = new Viewer{.url = url};
    g_object_set_data_full(G_OBJECT(view), VIEWER_KEY, viewer, [](gpointer data) { delete static_cast<Viewer*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), viewer);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), viewer);
    return view;
}

void show_again(WebKitWebView* view) {
    if (auto* viewer = static_cast<Viewer*>(g_object_get_data(G_OBJECT(view), VIEWER_KEY))) show_page(view, *viewer);
}

void close_on_escape(GtkWindow* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace desktop::viewer
