/*
 * Stops a window from reloading a failing page without end. ReloadBudget counts the reloads a
 * window starts on its own within a sliding minute, and once it refuses, show_stopped swaps the
 * web view for a native panel with a retry button. The view is kept aside as window data holding
 * its own reference, so put_view_back can return it; a second show_stopped while a view is aside
 * does nothing.
 */
#include "desktop/page_recovery.hpp"

#include <gtk/gtk.h>

namespace desktop::page_recovery {

namespace {

constexpr size_t RELOADS_ALLOWED = 3;
constexpr auto RELOADS_WITHIN = std::chrono::minutes(1);

// The window's data that holds its web view while the panel stands in for it.
constexpr const char* VIEW_KEPT_ASIDE = "corvanta-view-kept-aside";

constexpr const char* STOPPED_TEXT = "页面进程多次意外退出，未能重新载入。项目保存在本机，未受影响。";
constexpr const char* RETRY_LABEL = "重新载入";

}  // namespace

// The oldest entries expire first; with takes at 0 s, 10 s and 20 s, a take at 30 s is refused,
// while one at 60 s drops the 0 s entry and succeeds.
bool ReloadBudget::take(std::chrono::steady_clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= RELOADS_WITHIN) taken_.pop_front();
    // A refused take records nothing, so refusals never delay the budget's recovery.
    if (taken_.size() >= RELOADS_ALLOWED) return false;
    taken_.push_back(now);
    return true;
}

void show_stopped(GtkWindow* window, std::function<void()> retry) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    // The kept-aside data doubles as the marker that the panel already stands in for the view.
    if (view == nullptr || g_object_get_data(G_OBJECT(window), VIEW_KEPT_ASIDE) != nullptr) return;
    // Native widgets, not a page: they need no web process, which is what keeps failing.
    g_object_set_data_full(G_OBJECT(window), VIEW_KEPT_ASIDE, g_object_ref(view), g_object_unref);
    gtk_container_remove(GTK_CONTAINER(window), view);

    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
    GtkWidget* text = gtk_label_new(STOPPED_TEXT);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 64);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    GtkWidget* button = gtk_button_new_with_label(RETRY_LABEL);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), GTK_STYLE_CLASS_SUGGESTED_ACTION);
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                              // A copy: trying again takes the button, and what it holds, away.
                              auto retry = *static_cast<std::function<void()>*>(data);
                              retry();
                          }),
                          new std::function<void()>(std::move(retry)),
                          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags{});
    gtk_container_add(GTK_CONTAINER(panel), text);
    gtk_container_add(GTK_CONTAINER(panel), button);
    gtk_container_add(GTK_CONTAINER(window), panel);
    gtk_widget_show_all(panel);
    gtk_widget_grab_focus(button);
}

void put_view_back(GtkWindow* window) {
    auto* view = static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(window), VIEW_KEPT_ASIDE));
    if (view == nullptr) return;
    // Destroying the panel destroys the button too, freeing its retry, which is why the click
    // handler copies retry before calling it.
    gtk_widget_destroy(gtk_bin_get_child(GTK_BIN(window)));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_unref(view);  // the window holds it again
    gtk_widget_grab_focus(view);
}

}  // namespace desktop::page_recovery
