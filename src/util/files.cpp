#include "util/files.hpp"

#include <filesystem>

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Any entry takes its name, a link whose target is gone too: writing there
// would fail, or follow the link out of the folder.
bool taken(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::string free_path(const std::string& dir, const std::string& name) {
    const fs::path first = fs::path(dir) / name;
    if (!taken(first)) return first.string();
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    for (int n = 1;; ++n) {
        fs::path candidate = fs::path(dir) / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!taken(candidate)) return candidate.string();
    }
}

}  // namespace corvanta
