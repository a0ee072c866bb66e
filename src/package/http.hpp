#pragma once
// The HTTP client of the package work, for one worker thread: a session on
// a main context of its own, each wait (for an answer, for the next bytes)
// watched by a timer that abandons the request when nothing comes in time,
// and the job's cancellable, which abandons whatever waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "package/outcome.hpp"
#include "util/proxy.hpp"

typedef struct _GCancellable GCancellable;
typedef struct _GInputStream GInputStream;
typedef struct _GMainContext GMainContext;
typedef struct _GProxyResolver GProxyResolver;
typedef struct _GSource GSource;
typedef struct _SoupAuth SoupAuth;
typedef struct _SoupMessage SoupMessage;
typedef struct _SoupSession SoupSession;

namespace corvanta::package {

enum class Wait {
    Arrived,    // what was waited for came
    Stalled,    // nothing came before the timer
    Cancelled,  // the job was stopped
    Failed,     // the request or the connection failed
};

struct Sent {
    Wait ending;
    std::string reason;  // for Failed
};

struct Read {
    Wait ending;
    size_t bytes = 0;  // 0 at the end of the body
};

// Sets up, once and on the calling thread, the GLib types the clients of
// worker threads use. GLib can deadlock when two threads first set up related
// types at once: a worker's first session (whose class refers to the socket
// address types) against the dconf thread of GSettings registering the same
// types to reach the session bus. Call it before starting any worker, and
// before the first proxy resolver of the thread that downloads.
void prepare_http_types();

class HttpClient {
public:
    // `resolver` (taken over; nullptr: never a proxy) chooses each request's
    // proxy; `watch` is how long any wait may last; `cancel` (may be null)
    // stops everything.
    HttpClient(std::chrono::milliseconds watch, GCancellable* cancel, GProxyResolver* resolver);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    GCancellable* cancel() const { return cancel_; }
    bool cancelled() const;

    // Sends the message and waits for its answer's headers; the body is then
    // read with read(). Ends the request before it, if any.
    Sent send(SoupMessage* message);
    Read read(char* buffer, size_t size);
    // The answer's body as text, at most `limit` bytes of it; with `within`,
    // what came in that time in all (an error's text must not hold up its answer).
    std::string read_text(size_t limit, std::optional<std::chrono::milliseconds> within = std::nullopt);
    // Ends the request under way: a body not read to its end drops the connection.
    void end_request();
    // Waits `time` between requests; Cancelled at once when the job is stopped meanwhile.
    Wait pause(std::chrono::milliseconds time);
    // The "host:port" of the last proxy that asked this client for a login, if any.
    const std::optional<std::string>& proxy_asked() const { return proxy_asked_; }

private:
    // Waits for `done`, at most the watch's time and never past `deadline` (monotonic µs; 0: none).
    Wait wait(bool& done, int64_t deadline = 0);
    Read read_before(char* buffer, size_t size, int64_t deadline);
    static int on_watch_fired(void* self);
    // A proxy that asks for a login gets the one proxy_login offers.
    static int answer_proxy_login(SoupMessage* message, SoupAuth* auth, int retrying, void* self);

    GMainContext* context_ = nullptr;
    SoupSession* session_ = nullptr;
    GCancellable* cancel_ = nullptr;   // the job's, not ours
    GCancellable* request_ = nullptr;  // the request under way
    unsigned long chained_ = 0;        // cancel_ → request_
    GInputStream* body_ = nullptr;
    bool body_whole_ = false;
    GSource* watch_ = nullptr;
    std::chrono::milliseconds watch_time_;
    bool fired_ = false;
    bool watch_armed_ = false;  // a wait is under way
    // The login last given to a proxy, and that proxy's "host:port".
    struct GivenLogin {
        std::string proxy;
        ProxyLogin login;
    };
    std::optional<GivenLogin> proxy_login_given_;
    std::optional<std::string> proxy_asked_;
};

// A failed answer of the platform: its detail's code and message when it
// gives them, else "http_{status}" and "请求失败（HTTP {status}）".
Failure platform_error(int status, std::string_view body);

// A failed answer of the engine, mapped as the page's engine client maps it:
// its detail's code and message, a detail that is a text as the message, a
// body that is not JSON in the engine's words.
Failure engine_error(int status, std::string_view body);

// What the page shows of a body that is not JSON: its title, else its text
// without tags, blanks collapsed, at most 120 characters.
std::string summary_of(std::string_view text);

// The page's words for an answer of the engine whose body is not JSON.
std::string describe_engine_non_json(int status, std::string_view text);

}  // namespace corvanta::package
