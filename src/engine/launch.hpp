#pragma once
// Locating the engine in its packaged or development form and starting it in
// a process group of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "util/env.hpp"
#include "util/result.hpp"

namespace corvanta {

// What to run: the program (looked up on PATH when `search_path`), its
// arguments and its working directory.
struct EngineCommand {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    bool search_path = false;
};

// TRENQ_DEV_ENGINE is exactly "1", "true" or "yes".
bool dev_engine_requested(const EnvLookup& env);

// Packaged form: TRENQ_ENGINE_BIN as given, then the engine inside the
// resource directory, directly or in a folder of its own name.
std::vector<std::string> engine_candidates(const EnvLookup& env, const std::optional<std::string>& resource_dir);

// The first candidate that is a regular file; a relative one is taken against
// our working directory and run by its absolute path.
Result<EngineCommand> locate_packaged_engine(const std::vector<std::string>& candidates);
Result<EngineCommand> locate_dev_engine(const std::string& workspace, uint16_t port);
Result<EngineCommand> locate_engine(const EnvLookup& env, const std::optional<std::string>& resource_dir,
                                    uint16_t port);

// The shell's environment with the engine's six variables put in place, and
// this machine named in both no_proxy variables where a proxy variable is set.
std::vector<std::string> engine_environment(const Engine& engine, pid_t shell_pid, char** base_environment);

// Whether the engine can keep its data in `data_root`: the folder is made
// if missing, and a file is written into it and removed again. The error
// says why not ("PATH: Permission denied (os error 13)").
Status check_data_root(const std::string& data_root);

// Creates the data directories, opens the log for appending and starts the
// engine with null input, output to the log (or the null device), as leader of
// a new process group, inheriting no other descriptors. Returns its pid.
Result<pid_t> spawn_engine(const EngineCommand& command, const Engine& engine);

}  // namespace corvanta
