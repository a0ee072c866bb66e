/* The memory floor: a bare GTK 3 + WebKitGTK window of the main window's size
 * (1280 x 820) showing a tiny page, drawing with the same hardware-acceleration
 * policy as the shell (never, unless CORVANTA_HARDWARE_ACCELERATION is 1, true
 * or yes). Prints "loaded" once the page has loaded and then idles until it is
 * ended.
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_print("loaded\n");
}

static gboolean acceleration_wanted(void) {
    const char *value = getenv("CORVANTA_HARDWARE_ACCELERATION");
    return value && (!strcmp(value, "1") || !strcmp(value, "true") || !strcmp(value, "yes"));
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget *view = webkit_web_view_new();
    if (!acceleration_wanted())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><p>bare</p></body></html>", NULL);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));  // as the shell presents its main window
    gtk_main();
    return 0;
}
