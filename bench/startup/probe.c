/* Start-up probe, preloaded into the shell (LD_PRELOAD) so the shell itself
 * stays as it is. It wraps two calls the shell makes through the dynamic
 * linker and appends one line per event to the file named by PROBE_EVENTS:
 *
 *   <µs since the epoch> mapped <width>x<height> <title>   a window was mapped (X MapNotify)
 *   <µs since the epoch> loaded <uri>                      a web view's first load finished
 *
 * gtk_widget_show_all: a toplevel window gets a map-event handler first.
 * webkit_web_view_load_uri: the view gets a load-changed handler first.
 *
 * The constructor drops LD_PRELOAD from the environment, so the engine and
 * WebKit's helper processes start without the probe.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef __cplusplus
extern "C" {  /* the wrappers must keep the C names they stand in for */
#endif

static int events_fd = -1;

__attribute__((constructor)) static void probe_init(void) {
    const char *path = getenv("PROBE_EVENTS");
    if (path) events_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    unsetenv("LD_PRELOAD");
}

static void record(const char *what, const char *detail) {
    if (events_fd < 0) return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%" G_GINT64_FORMAT " %s %s\n", g_get_real_time(), what, detail);
    if (n > 0) (void)!write(events_fd, line, (size_t)MIN(n, (int)sizeof line - 1));
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data) {
    char detail[512];
    snprintf(detail, sizeof detail, "%dx%d %s", gtk_widget_get_allocated_width(widget),
             gtk_widget_get_allocated_height(widget), gtk_window_get_title(GTK_WINDOW(widget)));
    record("mapped", detail);
    return FALSE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    record("loaded", webkit_web_view_get_uri(view));
    g_signal_handlers_disconnect_by_func(view, (gpointer)on_load, data);
}

void gtk_widget_show_all(GtkWidget *widget) {
    static void (*real)(GtkWidget *);
    if (!real) real = (void (*)(GtkWidget *))dlsym(RTLD_NEXT, "gtk_widget_show_all");
    if (GTK_IS_WINDOW(widget)) g_signal_connect(widget, "map-event", G_CALLBACK(on_map), NULL);
    real(widget);
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
    static void (*real)(WebKitWebView *, const gchar *);
    if (!real) real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    real(view, uri);
}

#ifdef __cplusplus
}
#endif
