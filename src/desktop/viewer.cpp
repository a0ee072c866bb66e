#include "desktop/viewer.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>

#include "desktop/fetch_once.hpp"

namespace desktop::viewer {

namespace {

// The page shown at the viewer's address in place of what the address
// answers. It loads nothing itself: its policy allows only images given as
// data, which is how the answer we fetched is handed to it. The figure fits
// the window's width, and a click shows it at its full size.
constexpr const char* PAGE = R"(<!doctype html>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<meta name="referrer" content="no-referrer">
<style>
body { margin: 0; font: 14px sans-serif; }
p { margin: 1em; }
input { display: none; }
img { display: block; margin: auto; max-width: 100%; cursor: zoom-in; }
input:checked + img { max-width: none; cursor: zoom-out; }
</style>
<body>)";

// Run by us in the page, called with what we fetched: {why} says in one line
// why there is no figure; {type, data} is an image (data in base64), shown as
// an image, which loads nothing and runs nothing.
constexpr const char* SHOW = R"(((answer) => {
  const say = (why) => {
    const line = document.createElement('p');
    line.textContent = '无法显示这张图：' + why;
    document.body.replaceChildren(line);
  };
  if (answer.why) return say(answer.why);
  const figure = new Image();
  figure.src = `data:${answer.type};base64,${answer.data}`;
  figure.decode().then(() => {
    const fullSize = document.createElement('input');
    fullSize.type = 'checkbox';
    const zoom = document.createElement('label');
    zoom.append(fullSize, figure);
    document.body.replaceChildren(zoom);
  }, () => say('引擎答复的图片无法解码'));
}))";

std::string shortest(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// An image type that can stand in a data address as it is.
bool is_image_type(const std::string& type) {
    return type.starts_with("image/") && type.size() > 6 &&
           type.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.+-", 6) == std::string::npos;
}

// Why the answer shows no figure, in one line; nullopt for an image.
std::optional<std::string> why_no_figure(const FetchedAnswer& answer, const FetchLimits& limits) {
    switch (answer.outcome) {
        case FetchedAnswer::Outcome::Unreachable:
            return "连不上引擎";
        case FetchedAnswer::Outcome::Quiet:
            return "引擎 " + shortest(limits.quiet_limit.count() / 1000.0) + " 秒没有答复，已停止等待";
        case FetchedAnswer::Outcome::TooLarge:
            return "引擎的答复超过 " + shortest(limits.max_bytes / 1048576.0) + " MiB，已停止读取";
        case FetchedAnswer::Outcome::Read:
            break;
    }
    const std::string status = std::to_string(answer.status);
    if (answer.redirect) return "引擎答复了重定向";
    if (answer.status == 401 || answer.status == 403) return "引擎拒绝提供（HTTP " + status + "）";
    if (answer.status < 200 || answer.status > 299) return "引擎答复 HTTP " + status;
    if (answer.body.empty()) return "引擎答复为空";
    if (!is_image_type(answer.type))
        return "引擎答复的是 " + (answer.type.empty() ? std::string("未标类型的内容") : answer.type) + "，不是图片";
    return std::nullopt;
}

// The call of SHOW with what the page is handed for the answer. An image is
// encoded straight into the script, so that a figure near the size limit is
// held once more as text, not three times more.
std::string show_script(const FetchedAnswer& answer, const FetchLimits& limits) {
    std::string script = std::string(SHOW) + "(";
    if (auto why = why_no_figure(answer, limits)) {
        script += nlohmann::json{{"why", *why}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        script += ");";
        return script;
    }
    // The type's characters and base64's stand in JSON text as they are.
    script += R"({"type":")" + answer.type + R"(","data":")";
    const size_t start = script.size();
    // What g_base64_encode_step and g_base64_encode_close may write, at most.
    script.resize(start + (answer.body.size() / 3 + 1) * 4 + 4 + 5);
    int state = 0, save = 0;
    char* out = script.data() + start;
    size_t written = g_base64_encode_step(reinterpret_cast<const guchar*>(answer.body.data()), answer.body.size(),
                                          FALSE, out, &state, &save);
    written += g_base64_encode_close(FALSE, out + written, &state, &save);
    script.resize(start + written);
    script += R"("});)";
    return script;
}

struct Viewer {
    std::string url;
    FetchLimits limits;
    FetchHandle fetch;          // the fetch under way, if any
    bool page_asked = false;    // our page is asked for, and not yet let in
    bool page_loading = false;  // our page is loading; once it has, the figure is fetched
};

constexpr const char* VIEWER_KEY = "corvanta-viewer";

void show_page(WebKitWebView* view, Viewer& viewer) {
    viewer.fetch.reset();  // a fetch for the page before is of no use now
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
    // Our own fetch, not the page's: WebKit would read an answer that never
    // ends as fast as it comes, however little of it the page reads.
    viewer.fetch = fetch_once(viewer.url, viewer.limits, [view, limits = viewer.limits](FetchedAnswer answer) {
        const std::string script = show_script(answer, limits);
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

}  // namespace

WebKitWebView* make_view(WebKitWebContext* context, const ViewerSpec& spec) {
    // Ephemeral: nothing of the other origin is written to the user's page storage.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-ephemeral", TRUE, nullptr));
    webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(view), FALSE);
    auto* viewer = new Viewer{.url = spec.url, .limits = {.max_bytes = spec.max_bytes, .quiet_limit = spec.quiet_limit}};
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
