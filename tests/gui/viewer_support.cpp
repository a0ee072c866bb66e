/*
 * Shared helpers for the viewer tests. They provide a decoded PNG body, figure addresses built
 * from the engine's port and boot token, the open viewers found by their label prefix, a polling
 * read of what a viewer shows, and a teardown that closes every viewer before the base fixture's
 * teardown.
 */
#include "viewer_support.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace corvanta::gui {

std::string pixel_png() {
    gsize size = 0;
    g_autofree guchar* png =
        g_base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", &size);
    // The decoded bytes are copied with their explicit size, since PNG data contains zero bytes.
    // g_autofree then frees the decoded buffer.
    return std::string(reinterpret_cast<const char*>(png), size);
}

std::string figure_url(const std::string& artifact) {
    auto engine = app().state<Engine>();
    return "http://127.0.0.1:" + std::to_string(engine->port) + "/local/projects/prj_1/artifacts/" + artifact +
           "?variant=full&boot_token=" + engine->token;
}

std::vector<std::string> viewer_labels() {
    std::vector<std::string> labels;
    for (auto& label : app().window_labels())
        if (label.starts_with("viewer-")) labels.push_back(label);
    return labels;
}

std::string shown(const desktop::Window& viewer, const std::function<bool()>& or_until, std::chrono::milliseconds limit) {
    std::string seen;
    pump_until(
        [&] {
            auto now = evaluate(viewer, "(() => { const figure = document.querySelector('img');"
                                        " if (figure && figure.naturalWidth) return `figure ${figure.naturalWidth}x${figure.naturalHeight}`;"
                                        " return document.body ? document.body.innerText : ''; })()");
            // evaluate hands back the script's string as JSON text, so it is parsed to get the
            // bare string. A failed evaluation keeps the last value seen.
            if (now.ok()) seen = nlohmann::json::parse(*now).get<std::string>();
            return !seen.empty() || or_until();
        },
        limit);
    return seen;
}

void ViewerWindowsTest::TearDown() {
    for (const auto& label : viewer_labels()) {
        app().find_window(label)->close();
        // Each viewer is waited on until it has closed, so the base teardown runs only after the
        // viewers are gone.
        wait_closed(label);
    }
    WindowsTest::TearDown();
}

}  // namespace corvanta::gui
