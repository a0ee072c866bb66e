#pragma once
// The application's fixed identity, shared by the context, the window titles,
// the data-root folder, the page global and the shell commands.
#include <string_view>

#include "build_settings.hpp"  // generated: PROJECT_VERSION, PLATFORM_API_BASE and build-time paths

namespace corvanta {

inline constexpr std::string_view PRODUCT_NAME = "Corvanta";
inline constexpr std::string_view APP_VERSION = PROJECT_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "top.quillmoor.deskora";
inline constexpr std::string_view PACKAGE_NAME = "quillmoor-deskora-shell";

// Hosts that the content security policy admits for web fonts. The interface
// loads no fonts of its own; these only permit them.
inline constexpr std::string_view FONT_STYLESHEET_ORIGIN = "https://fonts.quillmoor.top";
inline constexpr std::string_view FONT_FILE_ORIGIN = "https://fontfiles.quillmoor.top";

// Our own pages are served at this origin. Page storage (the user's projects)
// is keyed by it: never change it.
inline constexpr std::string_view APP_SCHEME = "corvanta";
inline constexpr std::string_view APP_HOST = "app";
inline constexpr std::string_view APP_ORIGIN = "corvanta://app";

// Where per-user application data lives under HOME on this platform.
inline constexpr std::string_view USER_DATA_DIR = ".local/share";

}  // namespace corvanta
