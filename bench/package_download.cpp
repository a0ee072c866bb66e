// The shell's package download beside curl: a package served on loopback by
// a server in a child process, fetched by curl into a file and then by the
// shell's download (ranged requests, digest beside the writing, the checks
// and the rename), with and without forced stalls, and through an outage of
// the platform after its first ranges (every connection dropped, new ones
// refused); speed and the peak resident memory of the downloading process.
// It prints figures; it is not a test.
//
//   build/bench/package_download_bench        (SIZE_MB=1024, STALLS=0 and 2;
//                                               STALL_MS, the stall watch,
//                                               20000 as the product has it;
//                                               OUTAGE_MS, 2000, 0 for none;
//                                               BENCH_DIR, where both write)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/http_test_server.hpp"
#include "package/download.hpp"

namespace {

using namespace corvanta;
using testing_support::ContentPlan;
using testing_support::PackageBytes;
using Clock = std::chrono::steady_clock;

using testing_support::MiB;

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// "VmRSS" or "VmHWM" of this process, in KiB.
uint64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// Serves the package from a child process; each of `stalls` offsets, spread
// evenly, stalls the answer that reaches it once (the connection stays open).
// With an `outage`, the request for the third range of 8 MiB finds the
// platform gone for that long: its connection and every other is dropped,
// new ones are refused.
struct ServerProcess {
    pid_t pid = 0;
    uint16_t port = 0;

    ServerProcess(uint64_t size, uint64_t stalls, std::chrono::milliseconds outage = {}) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            const PackageBytes bytes(size);
            std::mutex lock;
            std::set<uint64_t> pending;
            for (uint64_t n = 1; n <= stalls; ++n) pending.insert(size * n / (stalls + 1));
            testing_support::TestServer* self = nullptr;
            bool gone = false;
            testing_support::TestServer server([&](const testing_support::Request& request,
                                                   testing_support::Reply& reply) {
                ContentPlan plan;
                uint64_t first = 0, last = size - 1;
                const std::string range = request.header("range");
                if (range.starts_with("bytes=")) {
                    first = std::stoull(range.substr(6));
                    const size_t dash = range.find('-');
                    if (dash + 1 < range.size()) last = std::stoull(range.substr(dash + 1));
                }
                if (outage.count() > 0 && first == 16 * MiB) {
                    std::lock_guard hold(lock);
                    if (!gone) {
                        gone = true;
                        self->stop_listening();
                        std::thread([self, outage] {
                            std::this_thread::sleep_for(outage);
                            self->listen_again();
                        }).detach();
                        return reply.close();
                    }
                }
                {
                    std::lock_guard hold(lock);
                    auto next = pending.lower_bound(first);
                    if (next != pending.end() && *next <= last) {
                        plan.cut_after = *next - first;
                        pending.erase(next);
                    }
                }
                serve_package(request, reply, bytes, plan);
            });
            self = &server;
            const uint16_t port = server.port();
            (void)!write(pipe_fds[1], &port, sizeof port);
            pause();  // until the parent ends it
            _exit(0);
        }
        close(pipe_fds[1]);
        if (read(pipe_fds[0], &port, sizeof port) != sizeof port) std::abort();
        close(pipe_fds[0]);
    }
    ~ServerProcess() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/research/datasets/ds_bench/download/content"; }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double curl_seconds(const std::string& url, const std::string& file) {
    const auto start = Clock::now();
    const std::string command = "curl -s -o '" + file + "' '" + url + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    const double taken = seconds_since(start);
    std::filesystem::remove(file);
    return taken;
}

}  // namespace

int main() {
    const uint64_t size = env_number("SIZE_MB", 1024) * MiB;
    const auto stall = std::chrono::milliseconds(env_number("STALL_MS", 20'000));
    // The data root: BENCH_DIR (another disk, or /dev/shm to leave the disk out), else /tmp.
    const char* dir = std::getenv("BENCH_DIR");
    std::string made = std::string(dir && *dir ? dir : "/tmp") + "/corvanta-bench-XXXXXX";
    const std::string root = mkdtemp(made.data());
    const std::string sha = PackageBytes(size).sha256();
    std::printf("package %.0f MB on loopback; stall watch %lld ms\n", size / double(MiB),
                static_cast<long long>(stall.count()));

    const auto outage = std::chrono::milliseconds(env_number("OUTAGE_MS", 2'000));
    std::vector<std::pair<uint64_t, std::chrono::milliseconds>> runs = {{0, {}}, {env_number("STALLS", 2), {}}};
    if (outage.count() > 0) runs.emplace_back(0, outage);
    for (const auto& [stalls, down] : runs) {
        ServerProcess server(size, stalls, down);
        const double curl = stalls == 0 && down.count() == 0 ? curl_seconds(server.url(), root + "/curl.bin") : 0;
        const package::PackageRef ref{.project_id = "prj_bench", .dataset_id = "ds_bench",
                                      .package_id = "pkg_" + std::to_string(stalls) + "_" + std::to_string(down.count()),
                                      .sha256 = sha, .size = size};
        const package::DownloadJob job{.url = server.url(), .sha256 = sha, .size = size,
                                       .location = package::package_location(root, ref),
                                       .fallback_name = "bench.zip", .limits = {.stall = stall}};
        const uint64_t rss_before = status_kib("VmRSS");
        const auto start = Clock::now();
        const auto outcome = package::download_package(job, nullptr, nullptr);
        const double taken = seconds_since(start);
        const uint64_t peak = status_kib("VmHWM");
        if (!outcome) {
            std::printf("download failed: %s %s\n", outcome.failure().code.c_str(), outcome.failure().message.c_str());
            return 1;
        }
        const double stalled = stalls == 0 ? 0 : outcome->resumed * std::chrono::duration<double>(stall).count();
        if (down.count() > 0)
            std::printf("\nthe platform gone for %lld ms after the second range, %d resumed\n",
                        static_cast<long long>(down.count()), outcome->resumed);
        else
            std::printf("\n%llu forced stall(s), %d resumed\n", static_cast<unsigned long long>(stalls),
                        outcome->resumed);
        if (curl > 0) std::printf("  curl                 %6.2f s  %7.0f MB/s\n", curl, size / double(MiB) / curl);
        std::printf("  shell, end to end    %6.2f s  %7.0f MB/s\n", taken, size / double(MiB) / taken);
        if (stalls > 0)
            std::printf("  shell, stalls aside  %6.2f s  %7.0f MB/s\n", taken - stalled,
                        size / double(MiB) / (taken - stalled));
        if (curl > 0) std::printf("  shell / curl         %6.0f %% of curl's speed\n", 100 * curl / taken);
        std::printf("  resident memory: %.1f MiB before, peak %.1f MiB (+%.1f MiB)\n", rss_before / 1024.0,
                    peak / 1024.0, (peak - rss_before) / 1024.0);
        std::filesystem::remove(outcome->path);
    }
    std::filesystem::remove_all(root);
}
