#pragma once
// Addresses that leave the application for the system browser: the one check
// every route to the URL opener goes through, and the opener itself, waited
// for without holding up the event loop.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace desktop {

// Removes every Unicode White_Space character from both ends.
std::string trim_white_space(std::string_view text);

// The address to open, or nullopt when it is refused. Trimmed of white space
// at both ends, it must be `origin` (an https origin, or the http origin of a
// stand-in on 127.0.0.1 that a development build talks to) followed by its
// end, "/", "?" or "#", and hold no backslash and no control character (NUL
// to US, DEL) anywhere: what is checked is exactly what is opened.
std::optional<std::string> openable_url(std::string_view url, std::string_view origin);

// Main thread: runs the system's URL opener on the address and returns at
// once; `done` runs on the main thread with success once the opener has
// exited with success, the system's error when it could not start, or
// "Launcher … failed with …" for any other end.
void open_in_browser(const std::string& url, std::function<void(corvanta::Status)> done);

}  // namespace desktop
