#pragma once
#include <string>

namespace corvanta {

// `dir/name` when no such file exists, else the first free "stem (n).ext".
std::string free_path(const std::string& dir, const std::string& name);

}  // namespace corvanta
