#include "engine/health.hpp"

#include <libsoup/soup.h>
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

namespace {

// One probe's state on its own main context: the answer so far.
struct ProbeRun {
    GMainContext* context;
    GCancellable* cancellable = nullptr;  // of the send under way, if any
    bool finished = false;
    guint status = 0;
};

void on_headers(GObject* source, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<ProbeRun*>(data);
    SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
    g_autoptr(GInputStream) body = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
    if (body != nullptr) {
        run->status = soup_message_get_status(message);
        // The body is never read: closing a stream whose request is cancelled
        // drops the connection at once instead of draining it.
        g_cancellable_cancel(run->cancellable);
        g_input_stream_close(body, run->cancellable, nullptr);
    }
    run->finished = true;
}

// Sends one GET and waits for the answer's status line and headers, until
// the deadline cancels it; returns the status, 0 for no answer. A redirect is
// not followed: the engine answers on its one port, and an answer that points
// elsewhere is no healthy engine.
guint send_once(SoupSession* session, const std::string& url, ProbeRun& run) {
    g_autoptr(SoupMessage) message = soup_message_new(SOUP_METHOD_GET, url.c_str());
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    run.cancellable = cancellable;
    run.finished = false;
    run.status = 0;
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_headers, &run);
    while (!run.finished) g_main_context_iteration(run.context, TRUE);
    // The cancellable ends with this send: the deadline must not reach it afterwards.
    run.cancellable = nullptr;
    return run.status;
}

// The status of one probe on `context`, 0 for none in time.
guint probe_status(GMainContext* context, uint16_t port) {
    // A fresh session for each probe, with no proxy whatever the environment says.
    g_autoptr(SoupSession) session = soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
    ProbeRun run{.context = context};
    // The time-out covers the whole probe: connecting, sending, the answer's head.
    g_autoptr(GSource) deadline = g_timeout_source_new(static_cast<guint>(HEALTH_PROBE_TIMEOUT.count()));
    g_source_set_callback(
        deadline,
        +[](gpointer data) -> gboolean {
            auto* expired = static_cast<ProbeRun*>(data);
            if (expired->cancellable) g_cancellable_cancel(expired->cancellable);
            return G_SOURCE_REMOVE;
        },
        &run, nullptr);
    g_source_attach(deadline, context);

    const guint status = send_once(session, "http://127.0.0.1:" + std::to_string(port) + "/local/health", run);
    g_source_destroy(deadline);
    soup_session_abort(session);
    return status;
}

}  // namespace

bool probe_engine_health(uint16_t port) {
    g_autoptr(GMainContext) context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint status = probe_status(context, port);
    g_main_context_pop_thread_default(context);
    // A final status of exactly 200 is ready, whatever its body does.
    return status == SOUP_STATUS_OK;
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
