/*
 * Tests the wait for the engine to become healthy, the single health probe, the wording of wait
 * statuses, the exit check and shutdown. The wait runs through HealthWaitIo callbacks, so
 * FakeWorld stands in for the probe, the exit check, the status sink, the pause and a clock that
 * each probe and each pause advance by one step. The probe is run against ScriptedServer, a
 * loopback HTTP server on a background thread that records each raw request and answers per path.
 * The exit and shutdown tests fork real shell children, each in its own process group.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/engine.hpp"
#include "engine/health.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// A wait driven by a fake clock: every probe and every pause takes `step`.
struct FakeWorld {
    std::chrono::nanoseconds clock{1'000'000'000'000};
    std::chrono::nanoseconds step = 500ms;
    int ready_after_probes = -1;      // -1: never ready
    int exits_after_probes = -1;      // -1: never exits
    int probes = 0;
    std::vector<std::string> pushes;

    HealthWaitIo io() {
        return {
            .probe = [this] { clock += step; return ++probes == ready_after_probes; },
            .exited = [this]() -> std::optional<std::string> {
                // An exit is reported only when exactly exits_after_probes probes have run. The
                // wait therefore has to check for an exit after every probe, or it would miss this
                // one.
                if (probes == exits_after_probes) return "exit status: 1";
                return std::nullopt;
            },
            .now = [this] { return clock; },
            .push_status = [this](const std::string& text) { pushes.push_back(text); },
            .pause = [this] { clock += step; },
        };
    }
};

TEST(HealthWait, ReadyOnTheFirstProbePushesNothing) {
    FakeWorld world;
    world.ready_after_probes = 1;
    EXPECT_EQ(wait_for_engine_health(world.io()).kind, EngineHealth::Kind::Ready);
    EXPECT_TRUE(world.pushes.empty());
}

TEST(HealthWait, AnEarlyExitEndsTheWaitWithItsDescription) {
    FakeWorld world;
    world.exits_after_probes = 4;
    EngineHealth health = wait_for_engine_health(world.io());
    EXPECT_EQ(health.kind, EngineHealth::Kind::Exited);
    EXPECT_EQ(health.exit_description, "exit status: 1");
}

TEST(HealthWait, StatusShowsWholeSecondsFromTheFifthAndTimesOutAt180) {
    FakeWorld world;
    // With the default 500 ms step, a probe plus a pause make one-second cycles. Statuses run once
    // a second from 5 s to 179 s inclusive, which is 175 pushes.
    EngineHealth health = wait_for_engine_health(world.io());
    EXPECT_EQ(health.kind, EngineHealth::Kind::TimedOut);
    ASSERT_FALSE(world.pushes.empty());
    EXPECT_EQ(world.pushes.front(), "引擎启动中…(5s)");
    EXPECT_EQ(world.pushes.back(), "引擎启动中…(179s)");
    // One-second cycles checked half-way: the deadline is seen by the 181st.
    EXPECT_EQ(world.probes, 181);
    EXPECT_EQ(world.pushes.size(), 175u);
}

TEST(HealthWait, ShortCyclesPushTwiceASecondAndSlowProbesStretchThem) {
    FakeWorld fast;
    // Cycles of 520 ms give about two pushes a second, so 5 s shows twice before 6 s. The text
    // carries whole elapsed seconds, not a count of pushes.
    fast.step = 260ms;  // a refused connection: probe + pause a little over 500 ms
    fast.ready_after_probes = 30;
    wait_for_engine_health(fast.io());
    ASSERT_GE(fast.pushes.size(), 4u);
    EXPECT_EQ(fast.pushes[0], "引擎启动中…(5s)");
    EXPECT_EQ(fast.pushes[1], "引擎启动中…(5s)");
    EXPECT_EQ(fast.pushes[2], "引擎启动中…(6s)");
}

TEST(HealthWait, AClockThatReadsEarlierThanTheStartCountsAsZero) {
    FakeWorld world;
    // A clock moving backwards makes the elapsed time negative. Because that counts as zero, no
    // status is pushed before the tenth probe succeeds.
    world.step = -1s;
    world.ready_after_probes = 10;
    EXPECT_EQ(wait_for_engine_health(world.io()).kind, EngineHealth::Kind::Ready);
    EXPECT_TRUE(world.pushes.empty());
}

TEST(ExitDescription, UsesThePlatformsWording) {
    struct Case {
        int status;
        std::string text;
    };
    // Values follow the wait() encoding: the exit code sits in the second byte, the signal number
    // in the low seven bits, and 0x80 marks a core dump. A signal with no known name, such as 40,
    // prints only its number.
    const std::vector<Case> cases = {
        {0 << 8, "exit status: 0"},
        {3 << 8, "exit status: 3"},
        {SIGKILL, "signal: 9 (SIGKILL)"},
        {SIGTERM, "signal: 15 (SIGTERM)"},
        {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
        {SIGSYS, "signal: 31 (SIGSYS)"},
        {40, "signal: 40"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_wait_status(c.status), c.text);
}

// A loopback HTTP server whose answer to each request is scripted.
class ScriptedServer {
public:
    // "200", "503", "302:/other", or "hang" (accept, read, never answer).
    explicit ScriptedServer(std::function<std::string(const std::string& path)> answer) : answer_(std::move(answer)) {
        // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The
        // serving thread starts only once the port is known.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // Shutting down the listening socket makes the blocked accept fail, so serve() returns and
        // the join can finish. Hung connections are closed only after that.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int fd : held_) close(fd);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[2048];
            // Reads until the blank line that ends the headers, or until the peer closes or
            // errors; a request body is never read.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, n);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // Skips the first four characters, which are "GET " for the probe's requests, and
            // takes the path up to the next space.
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::string answer = answer_(path);
            // A hung answer keeps the client socket open without replying, so the probe has to
            // give up on its own.
            if (answer == "hang") {
                held_.push_back(client);
                continue;
            }
            std::string status = answer.substr(0, 3), extra;
            // An answer longer than four characters, such as 302:/other, adds a Location header
            // with the text after the colon.
            if (answer.size() > 4) extra = "Location: " + answer.substr(4) + "\r\n";
            std::string response = "HTTP/1.1 " + status + " X\r\n" + extra + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!write(client, response.data(), response.size());
            close(client);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
};

TEST(HealthProbe, OnlyA200CountsAndNoRedirectIsFollowed) {
    // Another server, answering 200 to everything: where redirects point.
    ScriptedServer elsewhere([](const std::string&) { return "200"; });
    const std::string other = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/local/health";
    struct Case {
        std::string answer;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"200", true},           {"204", false},         {"404", false},           {"503", false},
        {"302:/local/ok", false}, {"301:" + other, false}, {"307:" + other, false}, {"hang", false},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](const std::string& path) { return path == "/local/ok" ? "200" : c.answer; });
        EXPECT_EQ(probe_engine_health(server.port()), c.ready) << c.answer;
        // Exactly one request per probe shows there is no retry and no redirect followed back to
        // the same server.
        ASSERT_EQ(server.requests().size(), 1u) << c.answer;
        EXPECT_TRUE(server.requests()[0].starts_with("GET /local/health HTTP/1.1\r\n")) << server.requests()[0];
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect was followed";
}

TEST(HealthProbe, SendsNoTokenAndIgnoresProxySettings) {
    ScriptedServer server([](const std::string&) { return "200"; });
    // The proxy variables point at another loopback port, so reaching the scripted server shows
    // the probe ignored them. They are removed before any assertion can end the test.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    bool ready = probe_engine_health(server.port());
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    EXPECT_TRUE(ready);
    ASSERT_EQ(server.requests().size(), 1u);
    std::string request = server.requests()[0];
    // Lower-casing the whole request makes the header search case-insensitive.
    std::transform(request.begin(), request.end(), request.begin(), ::tolower);
    EXPECT_EQ(request.find("x-boot-token"), std::string::npos);
}

TEST(HealthProbe, NothingListeningIsNotReady) {
    auto port = pick_free_port();
    ASSERT_TRUE(port.ok());
    EXPECT_FALSE(probe_engine_health(*port));
}

// Forks /bin/sh into a new process group led by the child. Parent and child both call setpgid, so
// the group exists whichever runs first. Exit code 127 reports a failed exec.
pid_t spawn_shell(const char* script) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

TEST(ExitCheck, RecordsTheStatusOnceTheEngineHasEnded) {
    struct Case {
        const char* script;
        std::string description;
    };
    for (const auto& c : {Case{"exit 1", "exit status: 1"}, Case{"kill -9 $$", "signal: 9 (SIGKILL)"}}) {
        Engine engine;
        EXPECT_EQ(check_engine_exit(engine), std::nullopt) << "no engine yet";
        pid_t pid = spawn_shell(c.script);
        engine.child = ChildProcess{pid, std::nullopt};
        std::optional<std::string> description;
        // Polls for up to about two seconds, 200 tries of 10 ms, since the child ends on its own
        // schedule.
        for (int i = 0; i < 200 && !description; ++i) {
            description = check_engine_exit(engine);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(check_engine_exit(engine), c.description) << "recorded, not waited for again";
    }
}

TEST(Shutdown, SignalsTheWholeGroupOnceAndWaitsForTheEngine) {
    Engine engine;
    // The engine and a child of its own, both in the engine's group.
    char pattern[] = "/tmp/corvanta-child-XXXXXX";
    close(mkstemp(pattern));
    // The shell starts a background sleep, writes that child's pid to the temp file and then
    // waits, so the engine's group holds two processes.
    const std::string script = std::string("sleep 60 & echo $! > ") + pattern + "; wait";
    pid_t pid = spawn_shell(script.c_str());
    engine.child = ChildProcess{pid, std::nullopt};
    // ENGINE_PGID names the group that shutdown signals. The shell's pid leads its own group, so
    // it is also the group id.
    ENGINE_PGID.store(pid);
    pid_t child = 0;
    for (int i = 0; i < 200 && child == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(pattern) >> child;
    }
    ASSERT_GT(child, 0);
    engine.shutdown();
    EXPECT_EQ(ENGINE_PGID.load(), 0);
    EXPECT_FALSE(engine.child.has_value());
    EXPECT_EQ(kill(pid, 0), -1) << "the engine has been reaped";
    // The engine's own child got the same SIGTERM (it may linger as a zombie
    // until whoever adopted it reaps it).
    auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The state letter comes two characters after the last closing parenthesis, which copes
        // with command names that contain parentheses. Z marks a zombie, which counts as ended.
        return line[line.rfind(')') + 2] != 'Z';
    };
    for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running());
    unlink(pattern);
    engine.shutdown();  // a second call finds nothing to do
}

TEST(Shutdown, WithARecordedExitSignalsTheOldGroupWithoutWaiting) {
    Engine engine;
    // The child already has a recorded exit status of 1 and no group is stored, so shutdown must
    // not wait on this pid yet must still clear the record.
    engine.child = ChildProcess{999999, 1 << 8};
    ENGINE_PGID.store(0);
    engine.shutdown();
    EXPECT_FALSE(engine.child.has_value());
}

}  // namespace
}  // namespace corvanta
