/*
 * Builds the boot configuration as compact JSON and splices it into the embedded page script that
 * defines the main window's global; boot_config_json's output is the input main_window_init_script
 * expects.
 */
#include "lib/boot_config.hpp"

#include <nlohmann/json.hpp>

#include "identity.hpp"

namespace corvanta {

namespace embedded {
std::string_view boot_global_js();
}

std::string boot_config_json(const Engine& engine, std::string_view version, const nlohmann::json& storage) {
    // nlohmann objects keep their keys sorted; dump() is compact.
    nlohmann::json config = {
        {"bootToken", engine.token},
        {"platformBase", PLATFORM_API_BASE},
        {"port", engine.port},
        {"storage", storage},
        {"version", version},
    };
    return config.dump();
}

std::string main_window_init_script(std::string_view boot_config) {
    std::string script(embedded::boot_global_js());
    while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) script.pop_back();
    constexpr std::string_view placeholder = "__BOOT_CONFIG__";
    // Only the first placeholder is replaced, and the JSON text goes in as it is, where page
    // script reads it as an object literal.
    script.replace(script.find(placeholder), placeholder.size(), boot_config);
    return script;
}

}  // namespace corvanta
