#include "package/upload.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "package/engine_answer.hpp"
#include "package/http.hpp"
#include "package/location.hpp"
#include "util/text.hpp"

// The request is written over a socket of our own rather than through
// libsoup: libsoup reads no answer before it has written the whole body, so
// an engine that refuses the package part-way (413 after reading some of it,
// 401 without reading it) and closes would be heard only as a broken
// connection, and its one deadline for the whole request cannot tell an engine
// that takes the body slowly from one that takes nothing. Here the answer is
// watched for while the body goes out, each send is watched for a stall, and
// the engine's reply is read whenever it comes.

namespace corvanta::package {

namespace {

// An answer of the engine is a small record; more is not read.
constexpr size_t ANSWER_BYTES = 1024 * 1024;
// Read from the file per send.
constexpr size_t SEND_BYTES = 256 * 1024;
// While the engine still takes what was written, how often that is looked at.
constexpr auto QUEUE_LOOK = std::chrono::milliseconds(100);

// The file name in a part's header, escaped as browsers escape it.
std::string quoted_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string seconds_text(std::chrono::milliseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000);
    return text;
}

Failure unreachable(uint16_t port) {
    return {.status = 0, .code = "engine_unreachable",
            .message = "本机分析引擎未启动（127.0.0.1:" + std::to_string(port) + "）"};
}

// The engine closed the connection without an answer.
Failure disconnected(uint64_t sent, uint64_t size) {
    if (sent < size)
        return {.status = 0, .code = "engine_disconnected",
                .message = "本机引擎在接收数据包时断开（已发送 " + std::to_string(sent) + " / " + std::to_string(size) +
                           " 字节），没有给出原因，请重试"};
    return {.status = 0, .code = "engine_disconnected", .message = "本机引擎收下数据包后未作答便断开了连接，请重试"};
}

// The engine's answer ended before its body did: how much of it came.
Failure cut_short(const AnswerReader& answer) {
    const auto length = answer.length();
    return {.status = 0, .code = "engine_disconnected",
            .message = "本机引擎的回答未收完便断开了连接（HTTP " + std::to_string(answer.status()) + " · 已收到 " +
                       std::to_string(answer.body().size()) + (length ? " / " + std::to_string(*length) : "") +
                       " 字节），请重试"};
}

// What the engine sent cannot be read as an answer; the connection is given up.
Failure unreadable(const AnswerReader& answer) {
    return {.status = answer.status(), .code = "invalid_response",
            .message = "本机引擎的回答无法读取（" + answer.fault() + "），请重试"};
}

class Upload {
public:
    Upload(const EngineAddress& engine, const FetchLimits& limits, const ProgressFn& progress, GCancellable* cancel)
        : engine_(engine), limits_(limits), progress_(progress), cancel_(cancel) {}

    Outcome<nlohmann::json> run(std::string_view project_id, int fd, uint64_t size, const std::string& name,
                                std::chrono::milliseconds answer_wait);

private:
    enum class Ready { Now, Late, Cancelled };
    enum class Sending { Sent, Answered, Stalled, Cancelled };
    enum class Awaited { Done, Late, Stalled, Cancelled };

    static gint64 after(std::chrono::milliseconds time) {
        return g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(time).count();
    }
    // Waits until the socket is ready for `condition`, or has something to
    // read, or broke; at most until `until` (monotonic µs).
    Ready wait(GIOCondition condition, gint64 until);
    // Reads what has come; false once the connection has ended.
    bool receive();
    // Sends `head`, the file's bytes and `tail`, and stops early when the engine answers.
    Sending send(const std::string& head, int fd, const std::string& tail);
    // Reads the answer until it is whole or the connection ends; an answer
    // begun early may take the stall interval, one after the whole body
    // `answer_wait` from when the engine has taken its last byte.
    Awaited await_answer(bool early, std::chrono::milliseconds answer_wait);
    // Bytes written that the engine has not yet taken (acknowledged).
    int untaken() const;
    void report(bool final);

    const EngineAddress& engine_;
    const FetchLimits& limits_;
    const ProgressFn& progress_;
    GCancellable* cancel_;
    GSocket* socket_ = nullptr;
    uint64_t size_ = 0;
    uint64_t sent_ = 0;  // of the file's bytes
    std::optional<Failure> failure_;
    AnswerReader answer_{ANSWER_BYTES};
    bool ended_ = false;
    ProgressPace pace_{limits_.progress_every};
};

Upload::Ready Upload::wait(GIOCondition condition, gint64 until) {
    const gint64 left = until - g_get_monotonic_time();
    if (left <= 0) return Ready::Late;
    g_autoptr(GError) error = nullptr;
    if (g_socket_condition_timed_wait(socket_, static_cast<GIOCondition>(condition | G_IO_IN), left, cancel_, &error))
        return Ready::Now;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Ready::Cancelled;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Ready::Late;
    return Ready::Now;  // the next send or receive says what broke
}

bool Upload::receive() {
    char buffer[16 * 1024];
    for (;;) {
        g_autoptr(GError) error = nullptr;
        const gssize got = g_socket_receive(socket_, buffer, sizeof buffer, nullptr, &error);
        if (got > 0) {
            answer_.add(std::string_view(buffer, static_cast<size_t>(got)));
            if (answer_.settled()) return false;  // nothing more is read
            continue;
        }
        if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return true;
        ended_ = true;  // closed, or reset: what came before stays readable
        answer_.end();
        return false;
    }
}

Upload::Sending Upload::send(const std::string& head, int fd, const std::string& tail) {
    std::vector<char> block(SEND_BYTES);
    std::string_view pending = head;
    bool of_file = false;  // whether `pending` holds the package's bytes
    uint64_t read_at = 0;
    bool tail_sent = false;
    gint64 stall_at = after(limits_.engine_stall);
    for (;;) {
        if (pending.empty()) {
            if (read_at < size_) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size_ - read_at));
                const ssize_t got = pread(fd, block.data(), want, static_cast<off_t>(read_at));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    failure_ = io_failure(got < 0 ? "上传途中读取数据包失败：" + os_error_text(errno)
                                                  : std::string("数据包在上传途中变短了，导入已停止，请重新下载"));
                    return Sending::Cancelled;
                }
                pending = std::string_view(block.data(), static_cast<size_t>(got));
                of_file = true;
                read_at += static_cast<uint64_t>(got);
            } else if (!tail_sent) {
                pending = tail;
                of_file = false;
                tail_sent = true;
            } else {
                return Sending::Sent;
            }
        }
        const Ready ready = wait(G_IO_OUT, stall_at);
        if (ready == Ready::Cancelled) return Sending::Cancelled;
        if (ready == Ready::Late) return Sending::Stalled;
        // An answer before the whole body: the engine will take no more. Interim ones are passed over.
        if (g_socket_condition_check(socket_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) {
            if (!receive() || answer_.state() != AnswerReader::State::Head) return Sending::Answered;
        }
        g_autoptr(GError) error = nullptr;
        const gssize sent = g_socket_send(socket_, pending.data(), pending.size(), nullptr, &error);
        if (sent < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) continue;
        // The engine has closed its side: what it answered, if anything, is waiting to be read.
        if (sent < 0) return Sending::Answered;
        pending.remove_prefix(static_cast<size_t>(sent));
        stall_at = after(limits_.engine_stall);
        if (!of_file) continue;
        sent_ += static_cast<uint64_t>(sent);
        report(sent_ == size_);
    }
}

int Upload::untaken() const {
    int queued = 0;
    return ioctl(g_socket_get_fd(socket_), SIOCOUTQ, &queued) == 0 ? queued : 0;
}

Upload::Awaited Upload::await_answer(bool early, std::chrono::milliseconds answer_wait) {
    // What was written may still wait in this machine's buffers: until the
    // engine has taken it all, it is the stall that bounds the wait.
    int queued = early ? 0 : untaken();
    gint64 stall_at = after(limits_.engine_stall);
    gint64 answer_by = after(early ? limits_.engine_stall : answer_wait);
    while (!ended_ && !answer_.settled()) {
        const Ready ready = wait(G_IO_IN, queued > 0 ? std::min(stall_at, after(QUEUE_LOOK)) : answer_by);
        if (ready == Ready::Cancelled) return Awaited::Cancelled;
        if (ready == Ready::Late && queued == 0) return Awaited::Late;
        if (ready == Ready::Late) {
            const int now_queued = untaken();
            if (now_queued < queued) stall_at = after(limits_.engine_stall);
            else if (g_get_monotonic_time() >= stall_at) return Awaited::Stalled;
            queued = now_queued;
            if (queued == 0) answer_by = after(answer_wait);
            continue;
        }
        if (!receive()) break;
    }
    return Awaited::Done;
}

void Upload::report(bool final) {
    if (progress_ && pace_.due(final)) progress_({.received = sent_, .total = size_, .phase = Phase::Upload});
}

Outcome<nlohmann::json> Upload::run(std::string_view project_id, int fd, uint64_t size, const std::string& name,
                                    std::chrono::milliseconds answer_wait) {
    size_ = size;
    // The engine is on this machine: never through a proxy.
    g_autoptr(GSocketClient) client = g_socket_client_new();
    g_socket_client_set_enable_proxy(client, FALSE);
    g_socket_client_set_timeout(
        client, static_cast<guint>(std::max<int64_t>(1, (limits_.engine_stall.count() + 999) / 1000)));
    g_autoptr(GSocketAddress) address = g_inet_socket_address_new_from_string("127.0.0.1", engine_.port);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocketConnection) connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), cancel_, &error);
    if (connection == nullptr)
        return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? cancelled_failure()
                                                                          : unreachable(engine_.port);
    socket_ = g_socket_connection_get_socket(connection);
    g_socket_set_blocking(socket_, FALSE);
    // The client's time-out bounds the connecting only: the socket would keep
    // it and cut every later wait at it, the answer's too.
    g_socket_set_timeout(socket_, 0);

    g_autofree char* uuid = g_uuid_string_random();
    const std::string boundary = std::string("corvanta-") + uuid;
    const std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             quoted_name(name) + "\"\r\nContent-Type: application/zip\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const std::string head = "POST /local/projects/" + url_component(project_id) + "/package HTTP/1.1\r\n" +
                             "Host: 127.0.0.1:" + std::to_string(engine_.port) + "\r\n" +
                             "x-boot-token: " + engine_.boot_token + "\r\n" +
                             "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
                             "Content-Length: " + std::to_string(part.size() + size + tail.size()) + "\r\n" +
                             "Connection: close\r\n\r\n" + part;

    const auto stalled = [&] {
        return Failure{.status = 0, .code = "engine_stalled",
                       .message = "本机引擎 " + seconds_text(limits_.engine_stall) + " 秒未接收数据（已发送 " +
                                  std::to_string(sent_) + " / " + std::to_string(size) + " 字节），导入已停止，请重试"};
    };
    report(true);
    const Sending sending = send(head, fd, tail);
    if (failure_) return *failure_;
    if (sending == Sending::Cancelled) return cancelled_failure();
    if (sending == Sending::Stalled) return stalled();

    const Awaited awaited = await_answer(sending == Sending::Answered, answer_wait);
    if (awaited == Awaited::Cancelled) return cancelled_failure();
    const Failure late{.status = 0, .code = "timeout", .message = "本机引擎响应超时"};
    if (awaited == Awaited::Stalled && !answer_.settled()) return stalled();
    switch (answer_.state()) {
        case AnswerReader::State::Head:
            if (awaited == Awaited::Late && sending == Sending::Sent) return late;
            return disconnected(sent_, size);
        case AnswerReader::State::Body: return late;  // its head came, the rest of it did not in time
        case AnswerReader::State::Cut: return cut_short(answer_);
        case AnswerReader::State::Broken: return unreadable(answer_);
        case AnswerReader::State::Whole: break;
    }
    const int status = answer_.status();
    const std::string& body = answer_.body();
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return engine_error(status, body);
    if (body.empty()) return nlohmann::json(nullptr);
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return Failure{.status = status, .code = "invalid_json", .message = describe_engine_non_json(status, body)};
    return parsed;
}

}  // namespace

Outcome<nlohmann::json> send_to_engine(const EngineAddress& engine, std::string_view project_id, int fd, uint64_t size,
                                       const std::string& name, const FetchLimits& limits, const ProgressFn& progress,
                                       GCancellable* cancel, std::chrono::milliseconds answer_wait) {
    return Upload(engine, limits, progress, cancel).run(project_id, fd, size, name, answer_wait);
}

}  // namespace corvanta::package
