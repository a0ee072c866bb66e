#pragma once
// Running a helper program to its end, and describing how a process ended.
#include <string>
#include <vector>

#include "util/result.hpp"

namespace corvanta {

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int status);

// Runs the program with the arguments, its standard streams on the null
// device and none of our other descriptors, and waits for it. Fails with the
// system's error when it cannot start, and with
// "Launcher "prog" "arg" failed with <status>" when it does not succeed.
Status run_to_completion(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvanta
