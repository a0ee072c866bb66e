#pragma once
#include <string>

namespace corvanta {

// `dir/name` when nothing has that name (not even a link to nowhere), else
// the first free "stem (n).ext".
std::string free_path(const std::string& dir, const std::string& name);

}  // namespace corvanta
