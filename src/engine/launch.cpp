/*
 * Finds the engine and starts it. locate_engine builds a uv command in the development workspace
 * when TRENQ_DEV_ENGINE asks for it, and otherwise takes the first packaged candidate that is a
 * regular file. check_data_root shows that the data root can be written. spawn_engine then runs
 * the chosen EngineCommand with engine_environment's variables, its standard streams redirected
 * and a process group of its own, so that its pid is also its group id.
 */
#include "engine/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "build_settings.hpp"
#include "util/proxy.hpp"
#include "util/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Used twice: as the file directly under engine-dist, and as a folder of that name holding a file
// of the same name.
constexpr std::string_view ENGINE_FILE_NAME = "trenq-engine";

bool is_regular_file(const std::string& path) {
    struct stat info{};
    // An empty path fails before stat is called. stat follows symbolic links, so a link to a
    // regular file counts.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// mkdir -p with mode 0777 less the umask; an existing directory is success.
Status create_directories(const std::string& path) {
    // An empty path is success and nothing is created.
    if (path.empty()) return ok_status();
    std::error_code error;
    fs::create_directories(path, error);
    // The is_directory check makes sure the path now names a directory, so an existing directory
    // is success and an existing file is not.
    if (!error && fs::is_directory(path, error)) return ok_status();
    return Error{error ? error.message() : path + " is not a directory"};
}

}  // namespace

Status check_data_root(const std::string& data_root) {
    if (data_root.empty()) return ok_status();  // the engine's own choice
    // The shown form of the path goes into every error below.
    const std::string shown = lossy_utf8(data_root);
    std::error_code error;
    fs::create_directories(data_root, error);
    if (error) return Error{shown + ": " + os_error_text(error.value())};
    if (!fs::is_directory(data_root, error)) return Error{shown + ": " + os_error_text(ENOTDIR)};
    // Permissions alone do not say it (a read-only file system, root): a
    // file is written.
    std::string probe = join_path(data_root, ".write-check-XXXXXX");
    // mkostemp replaces the XXXXXX and creates the file exclusively, so no existing file is
    // touched. O_CLOEXEC keeps the descriptor out of any child.
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return Error{shown + ": " + os_error_text(errno)};
    close(fd);
    // Only whether the file could be created matters, so unlink's result is not checked.
    unlink(probe.c_str());
    return ok_status();
}

bool dev_engine_requested(const EnvLookup& env) { return env_flag(env, "TRENQ_DEV_ENGINE"); }

std::vector<std::string> engine_candidates(const EnvLookup& env, const std::optional<std::string>& resource_dir) {
    std::vector<std::string> candidates;
    // The override comes first and is added even when empty. is_regular_file later rejects an
    // empty entry.
    if (auto bin = env("TRENQ_ENGINE_BIN")) candidates.push_back(*bin);
    if (resource_dir) {
        // With resource directory R this gives R/engine-dist/trenq-engine, then
        // R/engine-dist/trenq-engine/trenq-engine.
        std::string dist = join_path(*resource_dir, "engine-dist");
        candidates.push_back(join_path(dist, ENGINE_FILE_NAME));
        candidates.push_back(join_path(join_path(dist, ENGINE_FILE_NAME), ENGINE_FILE_NAME));
    }
    return candidates;
}

Result<EngineCommand> locate_packaged_engine(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        // A relative path is made absolute first, so that the file tested is
        // the file run (from its own directory).
        std::error_code error;
        // An empty candidate stays empty and is rejected below. If fs::absolute fails, the
        // candidate is skipped.
        const std::string file = candidate.empty() ? candidate : fs::absolute(candidate, error).string();
        // The engine runs from its own directory. search_path is false, so posix_spawn uses this
        // absolute path.
        if (!error && is_regular_file(file)) return EngineCommand{file, {}, fs::path(file).parent_path().string(), false};
    }
    // Every candidate is listed in the order it was tried.
    return Error{"engine binary missing; tried [" + lossy_utf8(joined(candidates, ", ")) + "]"};
}

Result<EngineCommand> locate_dev_engine(const std::string& configured_workspace, uint16_t port) {
    std::error_code error;
    // canonical resolves links and needs the path to exist. If it fails, the configured text is
    // kept, so the error names what was configured.
    auto canonical = fs::canonical(configured_workspace, error);
    std::string workspace = error ? configured_workspace : canonical.string();
    if (!is_regular_file(join_path(workspace, "pyproject.toml")))
        return Error{"dev engine workspace not found: " + lossy_utf8(workspace)};
    // search_path is true, so uv is found on PATH. The workspace is both uv's --directory and the
    // working directory.
    EngineCommand command{"uv", {"--directory", workspace, "run", "--python", "3.12"}, workspace, true};
    // run_engine.py is preferred when present. Only the uvicorn form gets the port on its command
    // line, while both get TRENQ_PORT from the environment.
    if (is_regular_file(join_path(workspace, "run_engine.py"))) {
        command.args.insert(command.args.end(), {"python", "run_engine.py"});
    } else {
        command.args.insert(command.args.end(),
                            {"uvicorn", "app.main:app", "--host", "127.0.0.1", "--port", std::to_string(port)});
    }
    return command;
}

Result<EngineCommand> locate_engine(const EnvLookup& env, const std::optional<std::string>& resource_dir,
                                    uint16_t port) {
    // The development flag wins over TRENQ_ENGINE_BIN and the resource directory.
    if (dev_engine_requested(env)) return locate_dev_engine(DEV_ENGINE_WORKSPACE, port);
    return locate_packaged_engine(engine_candidates(env, resource_dir));
}

std::vector<std::string> engine_environment(const Engine& engine, pid_t shell_pid, char** base_environment) {
    const std::vector<std::pair<std::string, std::string>> added = {
        {"TRENQ_PORT", std::to_string(engine.port)},
        {"TRENQ_BOOT_TOKEN", engine.token},
        {"TRENQ_PARENT_PID", std::to_string(shell_pid)},
        {"TRENQ_DATA_ROOT", engine.data_root},
        {"MPLCONFIGDIR", join_path(engine.data_root, "cache/matplotlib")},
        {"PYTHONUTF8", "1"},
    };
    // The text before the first '='. An entry with no '=' is its own name.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    // Looks the name up in base_environment, and the first match wins.
    const EnvLookup inherited = [&](const char* name) -> std::optional<std::string> {
        for (char** entry = base_environment; entry && *entry; ++entry)
            if (name_of(*entry) == name) return std::string(std::string_view(*entry).substr(std::strlen(name) + 1));
        return std::nullopt;
    };
    // The engine's own requests to this machine (its health, its workers)
    // never go through the proxy it is handed.
    auto no_proxy = no_proxy_with_loopback(inherited);
    std::vector<std::string> out;
    for (char** entry = base_environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = name_of(text);
        bool replaced = false;
        // Inherited entries with the name of one of the six added variables are dropped, because
        // the added values are appended at the end.
        for (const auto& [key, value] : added) replaced = replaced || name == key;
        auto changed = std::find_if(no_proxy.begin(), no_proxy.end(), [&](const auto& pair) { return pair.first == name; });
        // A no_proxy value replaces the inherited entry where it stands and is erased, so it is
        // not appended again below.
        if (changed != no_proxy.end()) {
            out.push_back(changed->first + "=" + changed->second);
            no_proxy.erase(changed);
        } else if (!replaced) {
            out.emplace_back(text);
        }
    }
    // The order is inherited entries, then no_proxy variables that were not inherited, then the
    // six engine variables.
    for (const auto& [key, value] : no_proxy) out.push_back(key + "=" + value);
    for (const auto& [key, value] : added) out.push_back(key + "=" + value);
    return out;
}

Result<pid_t> spawn_engine(const EngineCommand& command, const Engine& engine) {
    // Without these the engine still starts and reports what it lacks itself.
    create_directories(engine.data_root).ignore();
    create_directories(join_path(engine.data_root, "cache/matplotlib")).ignore();
    // Without a log directory the engine's output goes to the null device.
    int log_fd = -1;
    if (create_directories(join_path(engine.data_root, "logs")))
        log_fd = open(engine.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (log_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // stderr is duplicated from the child's new stdout, so both go to the null device.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Nothing else of ours (display connection, web view sockets) reaches the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The directory change happens in the child before exec. An empty cwd keeps ours.
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGPIPE is set back to its default in the child, because an ignored disposition survives
    // exec.
    sigaddset(&defaults, SIGPIPE);
    sigset_t unblocked;
    // The child starts with no signal blocked, whatever this thread's mask is.
    sigemptyset(&unblocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what
    // ENGINE_PGID holds.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = {command.program};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    // argv points into args, and envp points into env, so both vectors must outlive the spawn
    // call.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = engine_environment(engine, getpid(), environ);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, which is why rc is passed to
    // os_error_text.
    int rc = command.search_path
                 ? posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data())
                 : posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    // The actions and attributes are released whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // From here on only the engine holds the log open.
    if (log_fd >= 0) close(log_fd);
    if (rc != 0) return Error{os_error_text(rc)};
    return pid;
}

}  // namespace corvanta
