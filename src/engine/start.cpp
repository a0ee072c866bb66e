#include "engine/start.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "engine/health.hpp"
#include "engine/launch.hpp"

namespace corvanta {

namespace {

// An engine that is not installed, or whose log could not be made, wrote
// no log: the user is pointed to one only where there is one to read.
bool log_exists(const Engine& engine) {
    struct stat info {};
    return stat(engine.log_path.c_str(), &info) == 0;
}

void report_spawn_failure(const Engine& engine, const EngineThreadIo& io, const std::string& error) {
    std::fprintf(stderr, "[shell] engine spawn failed: %s\n", error.c_str());
    io.show_error("无法启动本机引擎:" + error, log_exists(engine));
}

}  // namespace

void start_engine(Engine& engine, const EngineThreadIo& io, const EnvLookup& env) {
    auto command = locate_engine(env, io.resource_dir, engine.port);
    if (!command) return report_spawn_failure(engine, io, command.error());
    // An engine that cannot write its data root ends at once, and its log,
    // which would be there, says nothing: the folder is named instead.
    if (auto writable = check_data_root(engine.data_root); !writable) {
        std::fprintf(stderr, "[shell] the engine's data root cannot be written: %s\n", writable.error().c_str());
        io.show_error("无法写入本机引擎的数据文件夹:" + writable.error() +
                          "\n请检查这个文件夹的所有者和权限:它须属于当前用户，并允许当前用户写入。",
                      false);
        return;
    }
    // Started and published under the child lock, so that a shutdown either
    // finds the engine or keeps it from starting.
    std::optional<Result<pid_t>> pid;
    {
        std::lock_guard lock(engine.child_lock);
        if (engine.stopped) return;
        pid.emplace(spawn_engine(*command, engine));
        if (pid->ok()) {
            // The group id goes first, so a signal handler that runs before
            // the handle is stored still stops the engine.
            ENGINE_PGID.store(pid->value(), std::memory_order_release);
            engine.child = ChildProcess{pid->value(), std::nullopt};
        }
    }
    if (!pid->ok()) return report_spawn_failure(engine, io, pid->error());

    const uint16_t port = engine.port;
    EngineHealth health = wait_for_engine_health({
        .probe = [port] { return probe_engine_health(port); },
        .exited = [&engine] { return check_engine_exit(engine); },
        .now = monotonic_now,
        .push_status = io.show_status,
        .pause = [] { sleep_fully(HEALTH_PAUSE); },
    });
    switch (health.kind) {
        case EngineHealth::Kind::Ready:
            std::fprintf(stdout, "[shell] engine healthy on :%u\n", static_cast<unsigned>(port));
            std::fflush(stdout);
            io.engine_ready();
            break;
        case EngineHealth::Kind::Exited:
            std::fprintf(stderr, "[shell] engine exited early: %s\n", health.exit_description.c_str());
            io.show_error("本机引擎进程提前退出(" + health.exit_description + ")。", log_exists(engine));
            break;
        case EngineHealth::Kind::TimedOut:
            std::fprintf(stderr, "[shell] engine failed health check on :%u\n", static_cast<unsigned>(port));
            io.show_error("本机引擎在 " + std::to_string(HEALTH_TIMEOUT_SECS) + " 秒内未就绪。", log_exists(engine));
            break;
    }
}

}  // namespace corvanta
