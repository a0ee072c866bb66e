#pragma once
// The desktop layer's own command areas, as page script reaches them through
// "plugin:AREA|COMMAND" within the permission set.
#include "desktop/commands.hpp"

namespace desktop::plugins {

PluginCommands app();      // the application's identity
PluginCommands opener();   // opening URLs in the system browser

}  // namespace desktop::plugins
