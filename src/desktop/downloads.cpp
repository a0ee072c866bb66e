/*
 * Confines web-view downloads to those started by the application's own pages, and reports how
 * each one ends to the page. install hooks the web context so that a download is cancelled unless
 * its page is local and its target is a blob: URL or a local page. For an accepted download it
 * picks a destination in the user's download folder that does not overwrite an existing file. The
 * outcome goes to the page as a 'corvanta:download' window event. take_navigation turns a local
 * page's navigation to a blob: URL into a download. Because a failed download also finishes,
 * on_failed marks it so that on_finished sends no success event.
 */
#include "desktop/downloads.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/env.hpp"
#include "util/text.hpp"

namespace desktop::downloads {

namespace fs = std::filesystem;

// Falls back to ~/Downloads when the XDG download folder is unset or empty.
std::string download_dir() {
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg != nullptr && *xdg != '\0')
        return xdg;
    return corvanta::join_path(g_get_home_dir(), "Downloads");
}

// "../.x\x01.txt" keeps ".x\x01.txt" after the last slash, then ".x.txt" without control bytes,
// then "x.txt" without leading dots. A name made only of dots or spaces becomes "download".
std::string safe_file_name(std::string_view suggested) {
    const size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    // Leading dots would hide the file (or name the folder itself).
    name.erase(0, name.find_first_not_of(". "));
    return name.empty() ? "download" : name;
}

// Returns true only when it has turned the decision into a download. Otherwise the decision is
// left untouched for the caller.
bool take_navigation(WebKitPolicyDecision* decision, WebKitWebView* view, std::string_view url,
                     const IsLocalPage& is_local_page) {
    const char* page = webkit_web_view_get_uri(view);
    if (!url.starts_with("blob:") || page == nullptr || !is_local_page(page)) return false;
    webkit_policy_decision_download(decision);
    return true;
}

namespace {

// Owned by the signal connection and deleted by the destroy notify in install.
struct Handler {
    IsLocalPage is_local_page;
};

// Tells the page that started the download how it ended.
void tell_page(WebKitDownload* download, const nlohmann::json& detail) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view == nullptr) return;
    // The replace handler puts replacement characters in place of invalid UTF-8 in a path or
    // message instead of throwing. The script's result is not awaited.
    const std::string script = "window.dispatchEvent(new CustomEvent('corvanta:download', {detail: " +
                               detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Gives the local path of a file URI, the URI itself when it cannot be converted, and empty when
// no destination is set.
std::string destination_path(WebKitDownload* download) {
    const char* uri = webkit_download_get_destination(download);
    if (uri == nullptr) return {};
    g_autofree char* path = g_filename_from_uri(uri, nullptr, nullptr);
    return path ? path : uri;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const std::string dir = download_dir();
    // The cancel reaches on_failed as cancelled by the user, which sends nothing, so the page gets
    // only this message. Returning TRUE tells WebKit the destination question is settled.
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
        tell_page(download, {{"ok", false}, {"message", "cannot create the download folder " + dir}});
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string path = free_path(dir, safe_file_name(suggested ? suggested : ""));
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    return TRUE;
}

// Marks a download whose failure the page has been told (or needs not be).
constexpr const char* FAILED_MARK = "corvanta-failed";

void on_finished(WebKitDownload* download, gpointer) {
    // A failed download also finishes; its failure has been told already.
    if (g_object_get_data(G_OBJECT(download), FAILED_MARK) != nullptr) return;
    // The name reported is the file name actually chosen, which can differ from the suggested one.
    const std::string path = destination_path(download);
    tell_page(download, {{"ok", true}, {"name", fs::path(path).filename().string()}, {"path", path}});
}

// The mark is set before the cancellation check, so that a user-cancelled download also sends
// nothing from on_finished.
void on_failed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data(G_OBJECT(download), FAILED_MARK, GINT_TO_POINTER(1));
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    tell_page(download, {{"ok", false}, {"message", error ? error->message : "download failed"}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto& handler = *static_cast<Handler*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const char* target = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string_view url = target ? target : "";
    const bool ours = page != nullptr && handler.is_local_page(page);
    // A local page that downloads an address of another origin is cancelled here, as is any
    // download started from another origin's page.
    if (!ours || !(url.starts_with("blob:") || handler.is_local_page(url))) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// One Handler is allocated for each install and freed with the signal connection.
void install(WebKitWebContext* context, IsLocalPage is_local_page) {
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                          new Handler{std::move(is_local_page)},
                          [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
}

}  // namespace desktop::downloads
