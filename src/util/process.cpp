#include "util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta {

namespace {

const char* signal_name(int signum) {
    static const char* names[] = {
        nullptr,    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",  "SIGBUS",
        "SIGFPE",   "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM",  "SIGTERM",
        "SIGSTKFLT", "SIGCHLD", "SIGCONT",  "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU",  "SIGURG",
        "SIGXCPU",  "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",   "SIGSYS",
    };
    return signum >= 1 && signum <= 31 ? names[signum] : nullptr;
}

// The program followed by its arguments.
std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> parts = {program};
    parts.insert(parts.end(), args.begin(), args.end());
    return parts;
}

// The command as it is shown in messages: each part quoted.
std::string render_command(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& part : argv) {
        if (!out.empty()) out += ' ';
        out += '"';
        for (char c : part) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int signum = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(signum);
        if (const char* name = signal_name(signum)) text += std::string(" (") + name + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "unknown wait status " + std::to_string(status);
}

Result<pid_t> spawn_launcher(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> parts = command_line(program, args);
    std::vector<char*> argv;
    for (auto& part : parts) argv.push_back(part.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Error{os_error_text(rc)};
    return pid;
}

Status launcher_outcome(const std::string& program, const std::vector<std::string>& args, int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return ok_status();
    return Error{"Launcher " + render_command(command_line(program, args)) + " failed with " +
                 describe_wait_status(wait_status)};
}

Status run_to_completion(const std::string& program, const std::vector<std::string>& args) {
    auto pid = spawn_launcher(program, args);
    if (!pid) return Error{pid.error()};
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{os_error_text(errno)};
    }
    return launcher_outcome(program, args, status);
}

}  // namespace corvanta
