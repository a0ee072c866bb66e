#include <gtk/gtk.h>

#include <string>

#include "desktop/dialogs.hpp"
#include "identity.hpp"

namespace desktop {

bool show_startup_failure_dialog(const std::string& message, const std::string& detail) {
    // Named as the application's windows are, so that the desktop shows the
    // dialog under the application's entry and icon. A build of the
    // application that failed may have named it already, and GLib takes the
    // name once.
    const std::string identifier(corvanta::APP_IDENTIFIER), product(corvanta::PRODUCT_NAME);
    if (g_strcmp0(g_get_prgname(), identifier.c_str()) != 0) g_set_prgname(identifier.c_str());
    if (g_strcmp0(g_get_application_name(), product.c_str()) != 0) g_set_application_name(product.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return false;
    gdk_set_program_class(identifier.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the display see the dialog go before the process ends.
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace desktop
