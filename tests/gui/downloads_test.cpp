// Files our pages hand over through a link with a download name end up in
// the user's download folder, each under a name of its own; downloads that
// do not come from our pages are refused.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>

#include "desktop/downloads.hpp"
#include "gui_support.hpp"
#include "lib/main_window.hpp"

namespace corvanta::gui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Clicks a link to a blob holding `text` with the download name `name`, as the page's save does.
const char* SAVE_SCRIPT = R"(
window.__saved = window.__saved || [];
if (!window.__listening) {
  window.__listening = true;
  window.addEventListener('corvanta:download', (e) => window.__saved.push(e.detail));
}
window.__save = (text, name) => {
  const url = URL.createObjectURL(new Blob([text], {type: 'application/zip'}));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
};
0)";

// Fixture whose helpers read what SAVE_SCRIPT's listener has gathered from 'corvanta:download'
// events; a test must evaluate SAVE_SCRIPT first, or told() only ever sees the empty fallback.
class Downloads : public WindowsTest {
protected:
    // What the page has been told so far.
    json told(const desktop::Window& window) {
        // Before SAVE_SCRIPT has run, __saved is undefined and the fallback yields an empty array;
        // a failed evaluation, such as the ten-second "timed out", also gives an empty array
        // rather than a parse error.
        auto value = evaluate(window, "window.__saved || []");
        return value.ok() ? json::parse(*value) : json::array();
    }
    // Turns the event loop until at least `count` events have arrived; on timeout it returns
    // whatever was last read, so callers must check the size themselves.
    json wait_told(const desktop::Window& window, size_t count) {
        json seen;
        pump_until([&] {
            seen = told(window);
            return seen.size() >= count;
        });
        return seen;
    }
};

// safe_file_name keeps only the part after the last slash of either kind, drops leading dots and
// control characters, and gives "download" when nothing is left; free_path adds " (n)" before the
// extension, or at the end when there is none.
TEST_F(Downloads, SafeNamesAndFreePaths) {
    EXPECT_EQ(desktop::downloads::safe_file_name("pkg_1.zip"), "pkg_1.zip");
    EXPECT_EQ(desktop::downloads::safe_file_name("../../etc/passwd"), "passwd");
    EXPECT_EQ(desktop::downloads::safe_file_name("a\\b\\c.zip"), "c.zip");
    EXPECT_EQ(desktop::downloads::safe_file_name("..hidden"), "hidden");
    EXPECT_EQ(desktop::downloads::safe_file_name("bad\n\tname.zip"), "badname.zip");
    EXPECT_EQ(desktop::downloads::safe_file_name(""), "download");
    EXPECT_EQ(desktop::downloads::safe_file_name("dir/"), "download");

    // The pid in the name keeps test programs that run in parallel out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("corvanta-free-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Checked while the directory is still empty, so the name comes back unchanged.
    EXPECT_EQ(desktop::downloads::free_path(dir, "a.zip"), (dir / "a.zip").string());
    std::ofstream(dir / "a.zip") << "x";
    std::ofstream(dir / "a (1).zip") << "x";
    std::ofstream(dir / "README") << "x";
    // With a.zip and a (1).zip both taken, the numbering goes on to (2).
    EXPECT_EQ(desktop::downloads::free_path(dir, "a.zip"), (dir / "a (2).zip").string());
    // A name without an extension gets its suffix at the very end.
    EXPECT_EQ(desktop::downloads::free_path(dir, "README"), (dir / "README (1)").string());
    fs::remove_all(dir);
}

TEST_F(Downloads, BlobLinkOfOurPageIsSavedUnderItsNameWithoutOverwriting) {
    const fs::path dir = desktop::downloads::download_dir();
    // Files left by an earlier run would push the first save to " (1)" and the second to " (2)".
    fs::remove(dir / "pkg_ds_1.zip");
    fs::remove(dir / "pkg_ds_1 (1).zip");
    auto window = main_window();
    // Installs the listener and window.__save; the trailing 0 gives the evaluation a plain value
    // to return.
    ASSERT_TRUE(evaluate(window, SAVE_SCRIPT).ok());

    ASSERT_TRUE(evaluate(window, "window.__save('PK first package', 'pkg_ds_1.zip'); 0").ok());
    json first = wait_told(window, 1);
    ASSERT_EQ(first.size(), 1u) << "the page was never told";
    // The event detail carries ok, the name that was used and the absolute path.
    EXPECT_EQ(first[0], (json{{"ok", true}, {"name", "pkg_ds_1.zip"}, {"path", (dir / "pkg_ds_1.zip").string()}}));
    EXPECT_EQ(read_file(dir / "pkg_ds_1.zip"), "PK first package");

    // The same download name again must go to a new file and leave the first file's content as it
    // was.
    ASSERT_TRUE(evaluate(window, "window.__save('PK second', 'pkg_ds_1.zip'); 0").ok());
    json both = wait_told(window, 2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["path"], (dir / "pkg_ds_1 (1).zip").string());
    EXPECT_EQ(read_file(dir / "pkg_ds_1 (1).zip"), "PK second");
    EXPECT_EQ(read_file(dir / "pkg_ds_1.zip"), "PK first package");
}

// Counts the folder's entries before and after; equal counts show that nothing was written.
TEST_F(Downloads, DownloadsNotStartedByOurPagesAreRefused) {
    const fs::path dir = desktop::downloads::download_dir();
    auto window = main_window();
    // Takes the native main window's single child to be the web view.
    auto* gtk_window = static_cast<GtkWindow*>(app().native_window(MAIN_LABEL));
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_window)));
    ASSERT_NE(view, nullptr);
    size_t before = 0;
    // The folder may not exist yet; the count then starts at zero.
    if (fs::exists(dir)) before = std::distance(fs::directory_iterator(dir), fs::directory_iterator{});

    // A foreign address asked for by our view, and a download without any page.
    WebKitDownload* foreign = webkit_web_view_download_uri(view, "data:application/zip,foreign");
    WebKitDownload* pageless =
        webkit_web_context_download_uri(webkit_web_view_get_context(view), "data:application/zip,pageless");
    bool foreign_done = false, pageless_done = false;
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // needs.
    auto mark = +[](WebKitDownload*, gpointer flag) { *static_cast<bool*>(flag) = true; };
    g_signal_connect(foreign, "finished", G_CALLBACK(mark), &foreign_done);
    g_signal_connect(pageless, "finished", G_CALLBACK(mark), &pageless_done);
    // Both downloads must reach "finished" before the entries are counted again.
    EXPECT_TRUE(pump_until([&] { return foreign_done && pageless_done; }));
    g_object_unref(foreign);
    g_object_unref(pageless);

    size_t after = 0;
    if (fs::exists(dir)) after = std::distance(fs::directory_iterator(dir), fs::directory_iterator{});
    EXPECT_EQ(after, before);
    EXPECT_EQ(told(window), json::array());
}

}  // namespace
}  // namespace corvanta::gui
