/*
 * Fills the embedded splash page's placeholders, answers scheme requests with it, and builds the
 * scripts that pushes evaluate. Text is always passed into the page as a JSON string literal,
 * never spliced in raw.
 */
#include "splash/splash.hpp"

#include <nlohmann/json.hpp>

#include "identity.hpp"

namespace corvanta {

namespace embedded {
std::string_view splash_html();
}

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // Each search resumes after the inserted value, so a value that itself contains the
    // placeholder is not expanded again.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string render_splash_html() {
    std::string page(embedded::splash_html());
    replace_all(page, "{{PRODUCT_NAME}}", PRODUCT_NAME);
    replace_all(page, "{{INITIAL_STATUS}}", INITIAL_STATUS);
    replace_all(page, "{{FAILURE_STATUS}}", FAILURE_STATUS);
    return page;
}

HttpResponse serve_splash(std::string_view path) {
    if (path.empty() || path == "/" || path == "/splash")
        return {200, {{"content-type", "text/html; charset=utf-8"}}, render_splash_html()};
    return {404, {{"content-type", "text/plain"}}, "not found"};
}

std::string js_string_literal(std::string_view text) {
    try {
        // dump() throws on invalid UTF-8; the catch turns that into an empty string literal.
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "\"\"";
    }
}

std::string splash_status_script(std::string_view text) {
    // The && guard makes the script a no-op when the page has not yet defined its handler.
    return "window.__trenqStatus && window.__trenqStatus(" + js_string_literal(text) + ")";
}

std::string splash_error_script(std::string_view text, std::string_view log_path) {
    return "window.__trenqError && window.__trenqError(" + js_string_literal(text) + ", " +
           js_string_literal(log_path) + ")";
}

}  // namespace corvanta
