#pragma once
// The boot configuration that the main window's page finds as window.__TRENQ__.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace corvanta {

// {"bootToken":…,"platformBase":…,"port":…,"storage":…,"version":…}: compact,
// keys sorted; `storage` is what start-up found in page storage (null: nothing checked).
std::string boot_config_json(const Engine& engine, std::string_view version,
                             const nlohmann::json& storage = nullptr);

// Defines the frozen, read-only, enumerable page global window.__TRENQ__.
std::string main_window_init_script(std::string_view boot_config);

}  // namespace corvanta
