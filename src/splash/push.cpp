/*
 * Finds the splash window by its label and evaluates the splash page's scripts in it; with no
 * splash window each push does nothing. A start-up failure sets the exit status before the error
 * is shown, so the status holds even when no splash exists.
 */
#include "splash/push.hpp"

#include "splash/splash.hpp"

namespace corvanta {

std::optional<desktop::Window> find_splash(const desktop::App& app) { return app.find_window(SPLASH_LABEL); }

void push_splash_status(const desktop::App& app, std::string_view text) {
    if (auto splash = find_splash(app)) splash->eval(splash_status_script(text));
}

void push_splash_error(const desktop::App& app, std::string_view text, std::string_view log_path) {
    if (auto splash = find_splash(app)) splash->eval(splash_error_script(text, log_path));
}

void show_startup_failure(const desktop::App& app, std::string_view text, std::string_view log_path) {
    app.set_exit_status(STARTUP_FAILED_STATUS);
    push_splash_error(app, text, log_path);
}

}  // namespace corvanta
