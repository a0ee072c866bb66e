#pragma once
// A hand that answers the dialog a command opens, from inside the command's
// modal loop, as a user would; it notes what the dialog looked like.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvanta::gui {

// What the dialog looked like when the hand first found it.
struct Seen {
    bool found = false;
    bool gave_up = false;
    GtkWindow* parent = nullptr;
    bool modal = false;
    std::string title;
    // message boxes
    std::string text;
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    std::string button;
    // file choosers
    std::optional<GtkFileChooserAction> action;
    bool multiple = false;
    std::vector<std::string> filters;
    std::string current_name;
};

// Acts on the dialog a command opens, from inside the command's modal loop:
// each tick `step` runs on it until it returns true (it has answered).
class Hand {
public:
    using Step = std::function<bool(GtkDialog*)>;
    explicit Hand(Step step) : step_(std::move(step)) { source_ = g_timeout_add(25, tick, this); }
    ~Hand() {
        if (source_ != 0) g_source_remove(source_);
    }
    const Seen& seen() const { return seen_; }
    bool done() const { return source_ == 0; }

private:
    static GtkDialog* open_dialog() {
        GList* windows = gtk_window_list_toplevels();
        GtkDialog* found = nullptr;
        for (GList* at = windows; at && !found; at = at->next)
            if (GTK_IS_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data))) found = GTK_DIALOG(at->data);
        g_list_free(windows);
        return found;
    }
    void look_at(GtkDialog* dialog) {
        seen_.found = true;
        seen_.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        seen_.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
        seen_.title = title ? title : "";
        if (GTK_IS_MESSAGE_DIALOG(dialog)) {
            char* text = nullptr;
            g_object_get(dialog, "text", &text, "message-type", &seen_.kind, nullptr);
            seen_.text = text ? text : "";
            g_free(text);
            if (GtkWidget* ok = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK))
                seen_.button = gtk_button_get_label(GTK_BUTTON(ok));
        }
        if (GTK_IS_FILE_CHOOSER(dialog)) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            seen_.action = gtk_file_chooser_get_action(chooser);
            seen_.multiple = gtk_file_chooser_get_select_multiple(chooser);
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            // Each filter as "name: the sample files it lets through".
            for (GSList* at = filters; at; at = at->next) {
                GtkFileFilter* filter = GTK_FILE_FILTER(at->data);
                std::string shown = gtk_file_filter_get_name(filter) + std::string(":");
                for (const char* sample : {"a.csv", "B.CSV", "c.Tsv", "d.tsv", "e.txt", "csv"}) {
                    GtkFileFilterInfo info{};
                    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
                    info.display_name = sample;
                    info.filename = sample;
                    if (gtk_file_filter_filter(filter, &info)) shown += std::string(" ") + sample;
                }
                seen_.filters.push_back(shown);
            }
            g_slist_free(filters);
            if (*seen_.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                char* name = gtk_file_chooser_get_current_name(chooser);
                seen_.current_name = name ? name : "";
                g_free(name);
            }
        }
    }
    static gboolean tick(gpointer data) {
        auto* self = static_cast<Hand*>(data);
        GtkDialog* dialog = open_dialog();
        if (dialog != nullptr) {
            if (!self->seen_.found) self->look_at(dialog);
            if (++self->ticks_ > 300) {  // about 8 s: answer so that the test goes on
                self->seen_.gave_up = true;
                gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
            } else if (!self->step_(dialog)) {
                return G_SOURCE_CONTINUE;
            }
        } else {
            return G_SOURCE_CONTINUE;
        }
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    Step step_;
    Seen seen_;
    guint source_ = 0;
    int ticks_ = 0;
};

inline bool click_ok(GtkDialog* dialog) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK)));
    return true;
}
inline bool close_box(GtkDialog* dialog) {
    gtk_window_close(GTK_WINDOW(dialog));
    return true;
}
inline bool cancel(GtkDialog* dialog) {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    return true;
}

inline std::set<std::string> chosen_names(GtkFileChooser* chooser) {
    std::set<std::string> names;
    GSList* list = gtk_file_chooser_get_filenames(chooser);
    for (GSList* at = list; at; at = at->next) {
        names.insert(static_cast<char*>(at->data));
        g_free(at->data);
    }
    g_slist_free(list);
    return names;
}

// Selects the path as a user would, then accepts once the chooser has held it
// for a few ticks. The chooser loads folders in the background and may drop a
// selection made meanwhile (on a busy machine, even one it showed a tick
// before), so it is selected again on each tick until it holds. (Selecting
// through the chooser's interface replaces the selection: one path at a time.)
inline Hand::Step choose(std::string path) {
    auto held = std::make_shared<int>(0);  // ticks in a row the chooser has held it
    return [path, held](GtkDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (chosen_names(chooser) != std::set<std::string>{path}) {
            *held = 0;
            gtk_file_chooser_select_filename(chooser, path.c_str());
            return false;
        }
        if (++*held < 4) return false;
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        return true;
    };
}

// Accepts, touching nothing, once the chooser holds `path`: what the command
// set up from its arguments.
inline Hand::Step accept_once_holding(std::string path) {
    return [path](GtkDialog* dialog) {
        if (chosen_names(GTK_FILE_CHOOSER(dialog)) != std::set<std::string>{path}) return false;
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        return true;
    };
}

}  // namespace corvanta::gui
