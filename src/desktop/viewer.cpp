#include "desktop/viewer.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop::viewer {

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const auto& url = *static_cast<std::string*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Its own address, also when reloaded; nothing else, redirects included.
            if (target != nullptr && url == target)
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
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
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy), new std::string(url),
                          [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
    return view;
}

void close_on_escape(GtkWindow* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace desktop::viewer
