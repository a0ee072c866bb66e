#include "engine/health.hpp"

#include <curl/curl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "util/process.hpp"

namespace corvanta {

std::string waiting_status_text(int64_t seconds) {
    return "引擎启动中…(" + std::to_string(seconds) + "s)";
}

EngineHealth wait_for_engine_health(const HealthWaitIo& io) {
    const auto start = io.now();
    for (;;) {
        if (io.probe()) return {EngineHealth::Kind::Ready, {}};
        if (auto description = io.exited()) return {EngineHealth::Kind::Exited, *description};
        auto elapsed = io.now() - start;
        int64_t seconds = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        if (seconds >= HEALTH_TIMEOUT_SECS) return {EngineHealth::Kind::TimedOut, {}};
        if (seconds >= HEALTH_STATUS_FROM_SECS) io.push_status(waiting_status_text(seconds));
        io.pause();
    }
}

bool probe_engine_health(uint16_t port) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/local/health";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(HEALTH_PROBE_TIMEOUT.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The status is all that counts: the body is discarded unread.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    bool answered = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    curl_easy_cleanup(curl);
    return answered && status == 200;
}

std::optional<std::string> check_engine_exit(Engine& engine) {
    std::lock_guard lock(engine.child_lock);
    if (!engine.child) return std::nullopt;
    ChildProcess& child = *engine.child;
    if (!child.wait_status) {
        int status = 0;
        if (waitpid(child.pid, &status, WNOHANG) != child.pid) return std::nullopt;
        child.wait_status = status;
    }
    return describe_wait_status(*child.wait_status);
}

std::chrono::nanoseconds monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void sleep_fully(std::chrono::nanoseconds duration) {
    timespec wanted{static_cast<time_t>(duration.count() / 1'000'000'000),
                    static_cast<long>(duration.count() % 1'000'000'000)};
    timespec left{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wanted, &left) == EINTR) wanted = left;
}

}  // namespace corvanta
