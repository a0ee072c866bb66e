#pragma once
// The boot configuration that the main window's page finds as window.__TRENQ__.
#include <string>
#include <string_view>

#include "engine/engine.hpp"

namespace corvanta {

// {"bootToken":…,"platformBase":…,"port":…,"version":…}: compact, keys sorted.
std::string boot_config_json(const Engine& engine, std::string_view version);

// Defines the frozen, read-only, enumerable page global window.__TRENQ__.
std::string main_window_init_script(std::string_view boot_config);

}  // namespace corvanta
