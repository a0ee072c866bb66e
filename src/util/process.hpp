#pragma once
// Running a helper program to its end, and describing how a process ended.
#include <sys/types.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace corvanta {

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int status);

// Starts the program with the arguments, its standard streams on the null
// device and none of our other descriptors; fails with the system's error
// when it cannot start. The caller reaps it.
Result<pid_t> spawn_launcher(const std::string& program, const std::vector<std::string>& args);

// How a launcher's end reads: success for exit status 0, else
// "Launcher "prog" "arg" failed with <status>".
Status launcher_outcome(const std::string& program, const std::vector<std::string>& args, int wait_status);

// spawn_launcher, then waits for the end: for helpers off the main thread.
Status run_to_completion(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvanta
