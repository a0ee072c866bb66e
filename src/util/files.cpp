#include "util/files.hpp"

#include <filesystem>

namespace corvanta {

namespace fs = std::filesystem;

std::string free_path(const std::string& dir, const std::string& name) {
    const fs::path first = fs::path(dir) / name;
    std::error_code error;
    if (!fs::exists(first, error)) return first.string();
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    for (int n = 1;; ++n) {
        fs::path candidate = fs::path(dir) / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!fs::exists(candidate, error)) return candidate.string();
    }
}

}  // namespace corvanta
