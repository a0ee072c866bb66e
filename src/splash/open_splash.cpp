/*
 * Opens the splash window and starts the engine on a thread of its own, wiring the engine's
 * start-up to the splash. Status lines and failures go into the splash page. Readiness first waits
 * for the page-storage start-up work, then posts the main window's opening. A splash window that
 * fails to open is only logged and start-up goes on, while a thread that cannot be spawned ends
 * start-up through fail_startup.
 */
#include "splash/open_splash.hpp"

#include <cstdio>
#include <cstdlib>

#include "engine/start.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"
#include "lib/run.hpp"
#include "splash/push.hpp"
#include "splash/splash.hpp"
#include "storage/page_storage.hpp"
#include "util/text.hpp"
#include "util/thread.hpp"

namespace corvanta {

namespace {

// The stack size handed to spawn_thread for the engine thread: 2 × 1024 × 1024 = 2,097,152 bytes.
constexpr size_t ENGINE_THREAD_STACK = 2 * 1024 * 1024;

void engine_thread_main(desktop::App app) {
    auto engine = app.state<Engine>();
    // Converted once, before start-up, and copied into the error callback, so each failure report
    // uses the same text without reading the engine again.
    const std::string log_path = lossy_utf8(engine->log_path);
    start_engine(*engine, EngineThreadIo{
                              .resource_dir = app.resource_dir(),
                              .show_status = [app](const std::string& text) { push_splash_status(app, text); },
                              .show_error = [app, log_path](const std::string& text, bool see_log) {
                                  // Without see_log an empty log path is passed, so the splash
                                  // gets "" for the log path.
                                  show_startup_failure(app, text, see_log ? log_path : "");
                              },
                              .engine_ready =
                                  [app] {
                                      // The page opens page storage: only once start-up has checked it.
                                      if (auto storage = app.state<PageStorageKeeper>()) storage->report();
                                      // report() blocks until the storage start-up work has
                                      // finished, so the main window is posted only after the
                                      // database was checked or restored; without a
                                      // PageStorageKeeper state the window is posted at once.
                                      app.post(open_main_window);
                                  },
                          });
}

}  // namespace

desktop::WindowSpec splash_window_spec() {
    return {
        .label = std::string(SPLASH_LABEL),
        .url = std::string(SPLASH_URL),
        .title = std::string(PRODUCT_NAME),
        .width = 420,
        .height = 240,
        .resizable = false,
        .minimizable = false,
        .maximizable = false,
        .centred = true,
    };
}

void open_splash(desktop::App app,
                 const std::function<Status(size_t stack_bytes, std::function<void()> body)>& spawn_thread) {
    // On failure start-up continues; later status and error pushes find no splash window and do
    // nothing.
    if (auto window = app.create_window(splash_window_spec()); !window)
        std::fprintf(stderr, "[shell] splash window failed: %s\n", window.error().c_str());
    // The app handle is copied into the thread body, so the thread does not depend on this call's
    // frame.
    auto started = spawn_thread(ENGINE_THREAD_STACK, [app] { engine_thread_main(app); });
    // fail_startup gets both a prefixed message and the bare error text.
    if (!started) fail_startup("failed to spawn thread: " + started.error(), started.error());
}

}  // namespace corvanta
