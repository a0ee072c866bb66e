// The dialog in which the user gives a proxy its login: ours rather than
// WebKit's, so that it asks for every proxy's challenge (a tunnel's too), in
// the application's language, learns the login the moment it is typed, and
// has no "remember" that would write it to a keyring.
#include <gtk/gtk.h>

#include <map>
#include <utility>
#include <vector>

#include "desktop/dialogs.hpp"
#include "identity.hpp"

namespace desktop {

namespace {

// The dialog showing for one proxy, and everyone waiting for its answer.
struct PendingLogin {
    std::string host;
    int port = 0;
    GtkWidget* user = nullptr;
    GtkWidget* password = nullptr;
    std::optional<corvanta::ProxyLogin> typed;
    std::vector<corvanta::ProxyLoginAnswer> waiting;
};

// By the proxy's "host:port"; main thread only.
std::map<std::string, PendingLogin>& pending_logins() {
    static std::map<std::string, PendingLogin> pending;
    return pending;
}

std::string authority(const std::string& host, int port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void on_response(GtkDialog* dialog, int response, gpointer key) {
    auto it = pending_logins().find(static_cast<const char*>(key));
    if (it != pending_logins().end() && response == GTK_RESPONSE_OK) {
        PendingLogin& pending = it->second;
        pending.typed = corvanta::ProxyLogin{gtk_entry_get_text(GTK_ENTRY(pending.user)),
                                             gtk_entry_get_text(GTK_ENTRY(pending.password))};
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// However the dialog goes (answered, or with the window it belongs to), its
// waiters get the answer: the login typed, kept first, or none.
void on_destroyed(GtkWidget*, gpointer key) {
    auto it = pending_logins().find(static_cast<const char*>(key));
    if (it == pending_logins().end()) return;
    PendingLogin pending = std::move(it->second);
    pending_logins().erase(it);
    if (pending.typed) corvanta::keep_typed_proxy_login(pending.host, pending.port, *pending.typed);
    for (auto& answer : pending.waiting) answer(pending.typed);
}

// A line of the dialog's text, left-aligned, in the style `style` if any.
void add_line(GtkWidget* area, const std::string& text, const char* style = nullptr) {
    GtkWidget* line = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(line), 0);
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(line), 48);
    if (style != nullptr) gtk_style_context_add_class(gtk_widget_get_style_context(line), style);
    gtk_container_add(GTK_CONTAINER(area), line);
}

GtkWidget* field(GtkGrid* grid, int row, const char* label, bool hidden) {
    GtkWidget* name = gtk_label_new_with_mnemonic(label);
    gtk_widget_set_halign(name, GTK_ALIGN_END);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), !hidden);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(name), entry);
    gtk_grid_attach(grid, name, 0, row, 1, 1);
    gtk_grid_attach(grid, entry, 1, row, 1, 1);
    return entry;
}

}  // namespace

void ask_proxy_login(void* parent, const corvanta::ProxyLoginQuestion& question, corvanta::ProxyLoginAnswer answered) {
    const std::string key = authority(question.host, question.port);
    if (auto it = pending_logins().find(key); it != pending_logins().end()) {
        it->second.waiting.push_back(std::move(answered));
        gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(it->second.user)));
        return;
    }
    GtkWidget* dialog = gtk_dialog_new_with_buttons(PROXY_LOGIN_TITLE, parent ? GTK_WINDOW(parent) : nullptr,
                                                    static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "取消", GTK_RESPONSE_CANCEL, "登录", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    add_line(area, "代理服务器 " + key + " 要求登录");
    // Which program asks, and for which account: the proxy's own words.
    add_line(area, std::string(corvanta::PRODUCT_NAME) + " 经由这台代理服务器连接网络。");
    if (!question.realm.empty()) add_line(area, "代理服务器的提示：“" + question.realm + "”");
    if (question.refused_user) add_line(area, "代理服务器没有接受这个用户名或密码，请重新输入。", GTK_STYLE_CLASS_ERROR);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    GtkWidget* user = field(GTK_GRID(grid), 0, "用户名(_U)", false);
    GtkWidget* password = field(GTK_GRID(grid), 1, "密码(_P)", true);
    gtk_container_add(GTK_CONTAINER(area), grid);
    add_line(area, "用户名和密码只在本次运行中记住，不会写入任何文件。", GTK_STYLE_CLASS_DIM_LABEL);
    // After a refusal the user name stays: most often the password was mistyped.
    if (question.refused_user) gtk_entry_set_text(GTK_ENTRY(user), question.refused_user->c_str());

    PendingLogin& pending = pending_logins()[key];
    pending = PendingLogin{.host = question.host, .port = question.port, .user = user, .password = password};
    pending.waiting.push_back(std::move(answered));
    for (auto [signal, handler] : {std::pair{"response", G_CALLBACK(on_response)}, {"destroy", G_CALLBACK(on_destroyed)}})
        g_signal_connect_data(dialog, signal, handler, g_strdup(key.c_str()),
                              reinterpret_cast<GClosureNotify>(+[](gpointer key, GClosure*) { g_free(key); }),
                              G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
    // A user name kept after a refusal is selected: typed over, or kept with Tab.
    gtk_widget_grab_focus(user);
    gtk_window_present(GTK_WINDOW(dialog));
}

void ask_proxy_login_for(const App& app, std::string owner, corvanta::ProxyLoginQuestion question,
                         corvanta::ProxyLoginAnswer answered) {
    app.post([owner = std::move(owner), question = std::move(question), answered = std::move(answered)](App app) mutable {
        ask_proxy_login(app.native_window(owner), question, std::move(answered));
    });
}

}  // namespace desktop
