/*
 * Builds and opens the main window. open_main_window gathers the engine, the version and the
 * page-storage report into the boot configuration and embeds it as the window's init script
 * through main_window_spec. On success it tells page storage the page opened and closes the
 * splash.
 */
#include "lib/main_window.hpp"

#include <cstdio>

#include "identity.hpp"
#include "lib/boot_config.hpp"
#include "splash/push.hpp"
#include "storage/page_storage.hpp"
#include "util/text.hpp"

namespace corvanta {

desktop::WindowSpec main_window_spec(std::string init_script) {
    return {
        .label = std::string(MAIN_LABEL),
        .url = std::string(APP_ORIGIN) + "/index.html",
        .title = std::string(PRODUCT_NAME),
        .width = 1280,
        .height = 820,
        .min_width = 980,
        .min_height = 640,
        .centred = true,
        .init_script = std::move(init_script),
    };
}

void open_main_window(desktop::App app) {
    auto engine = app.state<Engine>();
    const std::string version = app.context().package.version.text();
    auto page_storage = app.state<PageStorageKeeper>();
    // Without a PageStorageKeeper the storage field is null.
    const auto storage = page_storage ? storage_report_json(page_storage->paths(), page_storage->report()) : nlohmann::json(nullptr);
    auto window = app.create_window(
        main_window_spec(main_window_init_script(boot_config_json(*engine, version, storage))));
    // On failure the error goes to standard error and to the start-up failure view along with the
    // engine log path; page_opened and the splash close are skipped.
    if (!window) {
        std::fprintf(stderr, "[shell] main window failed: %s\n", window.error().c_str());
        show_startup_failure(app, "无法创建主窗口:" + window.error(), lossy_utf8(engine->log_path));
        return;
    }
    if (page_storage) page_storage->page_opened();
    if (auto splash = find_splash(app)) splash->close();
}

}  // namespace corvanta
