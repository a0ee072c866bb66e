#pragma once
// Downloads that our own pages start: a page hands a file over through a link
// with a download name (a blob: address, or one of our own origins). The
// desktop saves it into the user's download folder, never over an existing
// file, and tells the page where it went with the window event
// "corvanta:download" {ok, name, path | message}. Downloads that any other
// page starts are refused.
#include <functional>
#include <string>
#include <string_view>

#include "util/files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop::downloads {

// The user's download folder: the XDG download directory, else ~/Downloads.
std::string download_dir();

// The last path component of a suggested name, without control characters and
// not hidden; "download" when nothing usable is left.
std::string safe_file_name(std::string_view suggested);

// A free name in the folder (util/files.hpp).
using corvanta::free_path;

using IsLocalPage = std::function<bool(std::string_view url)>;

// Makes the web context save the downloads of our pages and refuse all others.
void install(WebKitWebContext* context, IsLocalPage is_local_page);

// For the navigation policy of `view`: a blob: address that one of our pages
// opens is a download. Returns true when it has decided.
bool take_navigation(WebKitPolicyDecision* decision, WebKitWebView* view, std::string_view url,
                     const IsLocalPage& is_local_page);

}  // namespace desktop::downloads
