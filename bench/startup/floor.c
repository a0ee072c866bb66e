/* The floor of start-up: the least a GTK 3 + WebKitGTK program does to show a
 * page. One window with one web view loading a tiny HTML string; prints the
 * wall-clock time (microseconds since the epoch) when the window is mapped and
 * when the page load has finished, then exits.
 *
 *   floor        prints "<µs> mapped" and "<µs> loaded"
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean mapped, loaded;

static void done_if_both(void) {
    if (mapped && loaded) gtk_main_quit();
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data) {
    g_print("%" G_GINT64_FORMAT " mapped\n", g_get_real_time());
    mapped = TRUE;
    done_if_both();
    return FALSE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED || loaded) return;
    g_print("%" G_GINT64_FORMAT " loaded\n", g_get_real_time());
    loaded = TRUE;
    done_if_both();
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 240);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><p>floor</p></body></html>", NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
