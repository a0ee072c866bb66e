// Native dialogs for page script, modal on the calling window. Each command
// answers once its dialog is dismissed; the event loop keeps running meanwhile.
#include <gtk/gtk.h>

#include <cctype>
#include <set>

#include "desktop/app.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/plugins/plugins.hpp"

namespace desktop::plugins {

namespace {

using corvanta::Error;

// One named group of extensions as page script sends it; extensions are kept as given, and
// add_filters later strips a leading dot and adds case spellings.
struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// An absent key reads as false rather than as an error. A present value must be a JSON boolean;
// anything else is refused with its JSON text in the message, so a string "yes" is not taken as
// true.
Result<bool> optional_flag(const Invocation& call, std::string_view key) {
    if (!arg_given(call, key)) return false;
    const json& value = call.args.at(std::string(key));
    if (!value.is_boolean()) return Error{"invalid type: " + value.dump() + ", expected a boolean"};
    return value.get<bool>();
}

// An absent `filters` gives an empty list, and the chooser then gets no filter at all. Parsing
// stops at the first bad item, and nothing from the earlier items is kept.
Result<std::vector<Filter>> filters_arg(const Invocation& call) {
    std::vector<Filter> filters;
    if (!arg_given(call, "filters")) return filters;
    const json& list = call.args.at("filters");
    if (!list.is_array()) return Error{"invalid type: expected a sequence of filters"};
    for (const auto& item : list) {
        // filters.size() equals this item's index, because each earlier item was either pushed or
        // already returned an error; the third item is reported as "filter 2".
        const std::string at = "filter " + std::to_string(filters.size());
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            return Error{at + " needs a string `name`"};
        if (!item.contains("extensions") || !item["extensions"].is_array())
            return Error{at + " needs a sequence `extensions`"};
        Filter filter{item["name"].get<std::string>(), {}};
        for (const auto& ext : item["extensions"]) {
            if (!ext.is_string()) return Error{at + " has an extension that is not a string"};
            filter.extensions.push_back(ext.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Applies a <cctype> case function to each byte. The cast through unsigned char matters because
// passing a negative char value to tolower or toupper is undefined.
std::string with_case(std::string text, int (*change)(int)) {
    for (auto& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return text;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // Taken by value, so stripping the dot changes only this copy and not the caller's Filter.
        for (std::string ext : filter.extensions) {
            if (ext.starts_with('.')) ext.erase(0, 1);
            // An empty extension, "*", or a bare "." (empty once the dot is stripped) matches
            // every file.
            if (ext.empty() || ext == "*") {
                gtk_file_filter_add_pattern(gtk_filter, "*");
                continue;
            }
            // Patterns are case-sensitive: "photo.JPG" is still a JPEG.
            std::set<std::string> spellings = {ext, with_case(ext, std::tolower), with_case(ext, std::toupper)};
            for (const auto& spelling : spellings) gtk_file_filter_add_pattern(gtk_filter, ("*." + spelling).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

// Runs the dialog modally on `parent`; once accepted, `choice` reads what was
// chosen while the dialog still exists. The dialog is gone afterwards, also
// when closing the parent took it away first (that answers as a dismissal).
json run_modal(GtkWidget* dialog, GtkWindow* parent, const std::function<json()>& choice = {}) {
    // With no parent window the dialog is still modal, but it is neither transient for a window
    // nor placed in a window group.
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        // Modality holds within a window group: in the parent's, the dialog
        // blocks only the windows grouped with it.
        gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // If the parent closes, the dialog is destroyed with it. gtk_dialog_run then returns
    // GTK_RESPONSE_NONE, so `choice` is skipped and the answer is null.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // Our own reference keeps it readable, also once a closed parent destroyed it.
    g_autoptr(GtkWidget) held = GTK_WIDGET(g_object_ref(dialog));
    // gtk_dialog_run spins a nested main loop until a response arrives or the dialog is destroyed.
    // Other windows and events keep being served in the meantime.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // `choice` runs only on accept; cancel, close and destruction all give null. message passes no
    // `choice`, so it always gets null here.
    json chosen = response == GTK_RESPONSE_ACCEPT && choice ? choice() : json(nullptr);
    // The extra reference taken above keeps the object alive even if the parent already destroyed
    // it. `held` drops that reference when the function returns.
    gtk_widget_destroy(dialog);
    return chosen;
}

// The App may find no native window for the label; the resulting null parent makes run_modal and
// message work without a parent.
GtkWindow* calling_window(const App& a, std::string_view label) { return static_cast<GtkWindow*>(a.native_window(label)); }

// The chosen file, or null.
json chosen_file(GtkFileChooser* chooser) {
    // The filename is a newly allocated copy, which g_autofree releases once json has copied it;
    // null means nothing is selected.
    g_autofree char* name = gtk_file_chooser_get_filename(chooser);
    return name ? json(name) : json(nullptr);
}

// All four arguments are checked before any widget exists, so a bad argument never shows a box.
// The answer is null whichever way the box is dismissed.
CommandReply message(const App& a, const Invocation& call) {
    auto text = string_arg(call, "message");
    if (!text) return invalid_args("message", "message", text.error());
    auto title = optional_string_arg(call, "title");
    if (!title) return invalid_args("title", "message", title.error());
    auto kind = optional_string_arg(call, "kind");
    if (!kind) return invalid_args("kind", "message", kind.error());
    auto ok_label = optional_string_arg(call, "okLabel");
    if (!ok_label) return invalid_args("okLabel", "message", ok_label.error());

    // An absent kind means info; any name other than info, warning or error is refused.
    GtkMessageType type = GTK_MESSAGE_INFO;
    const std::string kind_name = kind->value_or("info");
    if (kind_name == "warning") {
        type = GTK_MESSAGE_WARNING;
    } else if (kind_name == "error") {
        type = GTK_MESSAGE_ERROR;
    } else if (kind_name != "info") {
        return invalid_args("kind", "message",
                            "unknown variant `" + kind_name + "`, expected one of `info`, `warning`, `error`");
    }

    GtkWindow* parent = calling_window(a, call.window_label);
    // GTK_BUTTONS_NONE lets the single button carry okLabel. The "%s" format shows percent signs
    // in the message literally.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags{}, type, GTK_BUTTONS_NONE, "%s", text->c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label->value_or("_OK").c_str(), GTK_RESPONSE_OK);
    // Without a title of its own, the box carries its window's.
    const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
    // The title is chosen in order: the given title, then the parent's title, then an empty
    // string.
    std::string shown_title = title->value_or(parent_title ? parent_title : "");
    gtk_window_set_title(GTK_WINDOW(dialog), shown_title.c_str());
    // The dialog's answer is ignored: message replies only after dismissal and always with null.
    run_modal(dialog, parent);
    return json(nullptr);
}

// Where the chooser starts: a folder opens as the current folder; a file is
// preselected (open) or offered as the name to save under (save).
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    // An empty path, which is also what an absent defaultPath becomes, leaves the chooser at its
    // own starting place.
    if (path.empty()) return;
    // This test looks at the disk, so a folder that does not exist is handled like a file path.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // Opening preselects the file path as given; the chooser then opens in that file's folder.
    if (!saving) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
        return;
    }
    // If the path has no file name, nothing is set. For "docs/report.txt" the current folder
    // becomes "docs" and the offered name "report.txt"; a bare "report.txt" sets only the name.
    auto name = paths::basename(path);
    if (!name) return;
    if (path.find('/') != std::string::npos) {
        auto folder = paths::dirname(path);
        if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    }
    gtk_file_chooser_set_current_name(chooser, name->c_str());
}

// The arguments that open and save share, parsed once by chooser_args.
struct ChooserArgs {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<Filter> filters;
};

// Each failure is wrapped through invalid_args so its text names the argument and the command. The
// first bad argument ends parsing.
Result<ChooserArgs> chooser_args(const Invocation& call, std::string_view command) {
    ChooserArgs args;
    auto title = optional_string_arg(call, "title");
    if (!title) return Error{invalid_args("title", command, title.error()).error()};
    auto default_path = optional_string_arg(call, "defaultPath");
    if (!default_path) return Error{invalid_args("defaultPath", command, default_path.error()).error()};
    auto filters = filters_arg(call);
    if (!filters) return Error{invalid_args("filters", command, filters.error()).error()};
    return ChooserArgs{std::move(*title), std::move(*default_path), std::move(*filters)};
}

GtkWidget* new_chooser(const ChooserArgs& args, GtkFileChooserAction action, const char* default_title,
                       const char* accept_label) {
    // The dialog is created with no parent, because run_modal attaches it later. The button list
    // ends at nullptr; accept_label maps to GTK_RESPONSE_ACCEPT, which is the only response
    // run_modal reads.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(args.title.value_or(default_title).c_str(), nullptr, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, accept_label,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Page script wants paths, never remote locations.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // With accept as the default response, pressing Enter accepts the current choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    add_filters(chooser, args.filters);
    return dialog;
}

// With `directory` set, the dialog selects folders and is titled "Open Folder". With `multiple`
// set, the answer is an array instead of a string or null.
CommandReply open(const App& a, const Invocation& call) {
    auto args = chooser_args(call, "open");
    if (!args) return Error{args.error()};
    auto directory = optional_flag(call, "directory");
    if (!directory) return invalid_args("directory", "open", directory.error());
    auto multiple = optional_flag(call, "multiple");
    if (!multiple) return invalid_args("multiple", "open", multiple.error());

    GtkWidget* dialog = new_chooser(*args,
                                    *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    *directory ? "Open Folder" : "Open File", "_Open");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, *multiple);
    // false: a file path given here is preselected rather than offered as a name.
    apply_default_path(chooser, args->default_path.value_or(""), false);

    // Capturing by reference is sound because run_modal calls the lambda before open returns.
    return run_modal(dialog, calling_window(a, call.window_label), [&]() -> json {
        if (!*multiple) return chosen_file(chooser);
        json chosen = json::array();
        g_autoptr(GSList) names = gtk_file_chooser_get_filenames(chooser);  // the list; each name freed below
        for (GSList* at = names; at != nullptr; at = at->next) {
            // Each list entry is an allocated string; g_autofree frees it after json copies it,
            // while `names` frees only the list cells.
            g_autofree char* name = static_cast<char*>(at->data);
            chosen.push_back(name);
        }
        return chosen;
    });
}

// Overwrite confirmation makes the chooser ask before it accepts the name of an existing file.
CommandReply save(const App& a, const Invocation& call) {
    auto args = chooser_args(call, "save");
    if (!args) return Error{args.error()};

    GtkWidget* dialog = new_chooser(*args, GTK_FILE_CHOOSER_ACTION_SAVE, "Save File", "_Save");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    apply_default_path(chooser, args->default_path.value_or(""), true);

    // The chooser pointer is captured by value, and it stays valid because run_modal holds its own
    // reference until it returns.
    return run_modal(dialog, calling_window(a, call.window_label), [chooser] { return chosen_file(chooser); });
}

}  // namespace

// Maps each command name page script uses in this area to its handler.
PluginCommands dialog() {
    return {
        {"message", message},
        {"open", open},
        {"save", save},
    };
}

}  // namespace desktop::plugins

namespace desktop {

// A folder picker for the desktop layer itself, modal on the window labelled `owner`. It returns
// nullopt when the dialog is cancelled or dismissed.
std::optional<std::string> choose_folder(const App& app, std::string_view owner, const std::string& title) {
    GtkWidget* dialog = plugins::new_chooser({.title = title}, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "", "_Select");
    const json chosen = plugins::run_modal(dialog, plugins::calling_window(app, owner),
                                           [dialog] { return plugins::chosen_file(GTK_FILE_CHOOSER(dialog)); });
    // Anything other than a string, which in practice is null from a dismissal, gives nullopt.
    if (!chosen.is_string()) return std::nullopt;
    return chosen.get<std::string>();
}

}  // namespace desktop
