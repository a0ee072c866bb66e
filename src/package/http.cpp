/*
 * Runs libsoup on a private main context so that one thread can send a request and read its body
 * in blocking style. Each async call sets a done flag, and wait() iterates the context until that
 * flag is set. A watch source cancels the request when nothing arrives within the watch time. A
 * per-request cancellable is chained to the caller's, so either one stops the work; end_request()
 * tears it down before each send and in the destructor. The rest turns failed answers, JSON or
 * HTML, into a code and a message.
 */
#include "package/http.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <mutex>

#include "util/proxy.hpp"
#include "util/text.hpp"

namespace corvanta::package {

namespace {

// A source with no work of its own: it fires at the ready time it is given.
GSourceFuncs TIMER_FUNCS = {
    nullptr, nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
    nullptr, nullptr, nullptr};

// Filled by the send callback on this context; send() waits until done is set, so the op can live
// on its stack.
struct SendOp {
    bool done = false;
    GInputStream* body = nullptr;
    GError* error = nullptr;
};

struct ReadOp {
    bool done = false;
    gssize bytes = -1;
    GError* error = nullptr;
};

}  // namespace

// Registers the GIO and libsoup types once per process; the class ref and unref only makes each
// class get set up.
void prepare_http_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (GType type : {G_TYPE_INET_ADDRESS, G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_NETWORK_ADDRESS, G_TYPE_PROXY_ADDRESS,
                           G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION, G_TYPE_TCP_CONNECTION})
            g_type_ensure(type);
        g_type_class_unref(g_type_class_ref(SOUP_TYPE_SESSION));
        g_type_class_unref(g_type_class_ref(SOUP_TYPE_MESSAGE));
    });
}

HttpClient::HttpClient(std::chrono::milliseconds watch, GCancellable* cancel, GProxyResolver* resolver)
    : cancel_(cancel), watch_time_(watch) {
    context_ = g_main_context_new();
    // The session and every operation belong to this thread's own context.
    g_main_context_push_thread_default(context_);
    // Timeouts of 0 turn off the session's own limits, so the watch source alone judges a stall.
    session_ = soup_session_new_with_options("proxy-resolver", resolver, "timeout", 0u, "idle-timeout", 0u, nullptr);
    // The constructor takes over the resolver's reference; the session holds its own.
    if (resolver != nullptr) g_object_unref(resolver);
    // Bytes are counted as the server sends them: no decoding of compressed answers.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
    // A ready time of -1 keeps the watch from firing until wait() arms it.
    watch_ = g_source_new(&TIMER_FUNCS, sizeof(GSource));
    g_source_set_callback(watch_, reinterpret_cast<GSourceFunc>(on_watch_fired), this, nullptr);
    g_source_set_ready_time(watch_, -1);
    g_source_attach(watch_, context_);
}

HttpClient::~HttpClient() {
    end_request();
    // The request ends and the watch goes before the session is aborted, so no stall fires on a
    // client being torn down.
    g_source_destroy(watch_);
    g_source_unref(watch_);
    soup_session_abort(session_);
    g_object_unref(session_);
    // Let the session's last callbacks run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

bool HttpClient::cancelled() const { return cancel_ != nullptr && g_cancellable_is_cancelled(cancel_); }

int HttpClient::on_watch_fired(void* data) {
    auto* self = static_cast<HttpClient*>(data);
    self->fired_ = true;
    // Disarmed at once, so it fires once per wait. Cancelling request_ makes the pending send or
    // read finish with an error, which sets done.
    g_source_set_ready_time(self->watch_, -1);
    g_cancellable_cancel(self->request_);
    return G_SOURCE_CONTINUE;
}

Wait HttpClient::wait(bool& done, int64_t deadline) {
    fired_ = false;
    // The watch counts from each wait's start, so a slow but steady body never stalls. With a 30 s
    // watch and a deadline 5 s away, it fires in 5 s.
    int64_t fire_at = g_get_monotonic_time() + watch_time_.count() * 1000;
    if (deadline != 0) fire_at = std::min(fire_at, deadline);
    g_source_set_ready_time(watch_, fire_at);
    watch_armed_ = true;
    while (!done) g_main_context_iteration(context_, TRUE);
    watch_armed_ = false;
    g_source_set_ready_time(watch_, -1);
    // The caller's cancel is checked first, since it also cancels request_ through the chain.
    if (cancelled()) return Wait::Cancelled;
    if (fired_) return Wait::Stalled;
    return Wait::Arrived;
}

int HttpClient::answer_proxy_login(SoupMessage*, SoupAuth* auth, int retrying, void* data) {
    // A server's challenge is not answered.
    if (!soup_auth_is_for_proxy(auth)) return FALSE;
    auto* self = static_cast<HttpClient*>(data);
    const std::string_view authority = soup_auth_get_authority(auth);
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return FALSE;
    std::string_view host = authority.substr(0, colon);
    // "[::1]:8080" gives host "::1" and port 8080: rfind finds the port's colon, not one inside
    // the address.
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const auto port_number = parse_decimal(authority.substr(colon + 1));
    if (!port_number || *port_number == 0 || *port_number > 65535) return FALSE;
    const int port = static_cast<int>(*port_number);
    // Asked again: the proxy refused the login it was given.
    const auto& given = self->proxy_login_given_;
    self->proxy_asked_ = std::string(authority);
    // A login counts as refused only when libsoup retries the same proxy this client gave it to.
    const auto refused = retrying && given && given->proxy == authority ? std::optional(given->login) : std::nullopt;
    auto login = login_for_challenge(host, port, refused);
    if (!login) {
        // None left: the user is asked, and may take a while.
        const char* realm = soup_auth_get_realm(auth);
        login = ask_user_for_proxy_login({.host = std::string(host),
                                          .port = port,
                                          .realm = realm ? realm : "",
                                          .refused_user = refused ? std::optional(refused->user) : std::nullopt},
                                         self->cancel_);
        // The user may take longer than the watch time, so an armed watch restarts from now and
        // the request is not judged stalled.
        if (self->watch_armed_) g_source_set_ready_time(self->watch_, g_get_monotonic_time() + self->watch_time_.count() * 1000);
    }
    if (!login) return FALSE;
    self->proxy_login_given_ = GivenLogin{std::string(authority), *login};
    soup_auth_authenticate(auth, login->user.c_str(), login->password.c_str());
    // TRUE tells libsoup the challenge has been answered.
    return TRUE;
}

Sent HttpClient::send(SoupMessage* message) {
    // The previous request is ended first, so at most one request is ever open.
    end_request();
    g_signal_connect(message, "authenticate", G_CALLBACK(answer_proxy_login), this);
    request_ = g_cancellable_new();
    // The caller's cancel, from any thread, also cancels request_. The watch cancels only
    // request_, which lets wait() tell a stall from a cancel.
    if (cancel_ != nullptr)
        chained_ = g_cancellable_connect(
            cancel_, G_CALLBACK(+[](GCancellable*, gpointer request) { g_cancellable_cancel(G_CANCELLABLE(request)); }),
            request_, nullptr);
    SendOp op;
    soup_session_send_async(
        session_, message, G_PRIORITY_DEFAULT, request_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* op = static_cast<SendOp*>(data);
            op->body = soup_session_send_finish(SOUP_SESSION(source), result, &op->error);
            op->done = true;
        },
        &op);
    const Wait ending = wait(op.done);
    // Freed when the scope ends, after its message has been copied out.
    g_autoptr(GError) error = op.error;
    body_ = op.body;
    body_whole_ = false;
    if (ending != Wait::Arrived) return {ending, {}};
    // Arrived with no stream means the send failed; libsoup's message says why.
    if (body_ == nullptr) return {Wait::Failed, error ? error->message : "no answer"};
    return {Wait::Arrived, {}};
}

Read HttpClient::read(char* buffer, size_t size) { return read_before(buffer, size, 0); }

Read HttpClient::read_before(char* buffer, size_t size, int64_t deadline) {
    ReadOp op;
    g_input_stream_read_async(
        body_, buffer, size, G_PRIORITY_DEFAULT, request_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* op = static_cast<ReadOp*>(data);
            op->bytes = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &op->error);
            op->done = true;
        },
        &op);
    const Wait ending = wait(op.done, deadline);
    g_autoptr(GError) error = op.error;
    if (ending != Wait::Arrived) return {ending};
    if (op.bytes < 0) return {Wait::Failed};
    // A read of zero bytes is the end of the stream; end_request() then closes it without
    // cancelling.
    if (op.bytes == 0) body_whole_ = true;
    return {Wait::Arrived, static_cast<size_t>(op.bytes)};
}

std::string HttpClient::read_text(size_t limit, std::optional<std::chrono::milliseconds> within) {
    // A deadline of 0 means none: wait() applies only the watch.
    const int64_t deadline = within ? g_get_monotonic_time() + within->count() * 1000 : 0;
    std::string text;
    char buffer[16 * 1024];
    while (text.size() < limit) {
        const Read got = read_before(buffer, std::min(sizeof buffer, limit - text.size()), deadline);
        // A stall, a cancel, a failure or the end stops the loop, and what came so far is
        // returned.
        if (got.ending != Wait::Arrived || got.bytes == 0) break;
        text.append(buffer, got.bytes);
    }
    return text;
}

void HttpClient::end_request() {
    if (body_ != nullptr) {
        // A body left unread is not drained: cancelling first closes its connection at once.
        if (!body_whole_) g_cancellable_cancel(request_);
        g_input_stream_close(body_, request_, nullptr);
        g_clear_object(&body_);
    }
    // The handler is disconnected before request_ is freed, so a later cancel never reaches a
    // freed cancellable.
    if (chained_ != 0) g_cancellable_disconnect(cancel_, chained_);
    chained_ = 0;
    g_clear_object(&request_);
}

Wait HttpClient::pause(std::chrono::milliseconds time) {
    if (cancelled()) return Wait::Cancelled;
    bool done = false;
    const auto finish = +[](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
    };
    g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(time.count()));
    g_source_set_callback(timer, finish, &done, nullptr);
    g_source_attach(timer, context_);
    // A cancel from any thread wakes this context and ends the wait.
    g_autoptr(GSource) stopped = cancel_ != nullptr ? g_cancellable_source_new(cancel_) : nullptr;
    if (stopped != nullptr) {
        const GCancellableSourceFunc on_cancel = [](GCancellable*, gpointer done) -> gboolean {
            *static_cast<bool*>(done) = true;
            return G_SOURCE_REMOVE;
        };
        g_source_set_callback(stopped, G_SOURCE_FUNC(on_cancel), &done, nullptr);
        g_source_attach(stopped, context_);
    }
    while (!done) g_main_context_iteration(context_, TRUE);
    // Both sources are removed here, since either may still be pending when the other ended the
    // wait.
    g_source_destroy(timer);
    if (stopped != nullptr) g_source_destroy(stopped);
    return cancelled() ? Wait::Cancelled : Wait::Arrived;
}

// ---- failed answers -------------------------------------------------------

namespace {

// The answer's `detail` object, if it is JSON holding one.
nlohmann::json detail_of(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    // A null json stands for "no detail"; the callers test is_object() on it.
    if (!parsed.is_object() || !parsed.contains("detail") || !parsed["detail"].is_object()) return nullptr;
    return parsed["detail"];
}

// A member as the page's String(value) gives it; "" when absent or null.
std::string member_text(const nlohmann::json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return "";
    const nlohmann::json& value = record[key];
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    // Other values, numbers and booleans among them, come out as JSON text: 42 gives "42".
    if (value.is_object()) return "[object Object]";
    return value.dump();
}

}  // namespace

std::string summary_of(std::string_view text) {
    // Each <title> is tried until one holds a short text up to the next '<' that opens "</title>".
    // A title of only spaces ends the search and falls through to flattening.
    for (size_t at = find_ignoring_case(text, "<title>"); at != std::string_view::npos;
         at = find_ignoring_case(text, "<title>", at + 1)) {
        // 7 is the length of "<title>".
        const size_t start = at + 7, end = text.find('<', start);
        if (end == std::string_view::npos || end == start || end - start > 120 ||
            find_ignoring_case(text.substr(end, 8), "</title>") != 0)
            continue;
        if (auto title = trim_ascii_space(text.substr(start, end - start)); !title.empty()) return lossy_utf8(title);
        break;
    }
    std::string flat;
    bool blank = false;
    // Tags become spaces and runs of spaces become one, with none at either end: "<b>Bad</b>
    // gateway" gives "Bad gateway". A '<' with no '>' is kept as text.
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '<') {
            const size_t close = text.find('>', at);
            if (close != std::string_view::npos) {
                at = close;
                c = ' ';
            }
        }
        if (is_ascii_space(c)) {
            blank = true;
            continue;
        }
        if (blank && !flat.empty()) flat += ' ';
        blank = false;
        flat += c;
    }
    size_t at = 0;
    // At most 120 code points are kept; a byte that does not decode counts as one.
    for (int count = 0; at < flat.size() && count < 120; ++count) {
        char32_t ignored;
        const size_t length = decode_utf8(flat, at, ignored);
        at += length == 0 ? 1 : length;
    }
    return lossy_utf8(flat.substr(0, at));
}

Failure platform_error(int status, std::string_view body) {
    const nlohmann::json detail = detail_of(body);
    // A code or message counts only when it is a non-empty string; otherwise the status alone
    // names the failure.
    const bool has_code = detail.is_object() && detail.contains("code") && detail["code"].is_string() &&
                          !detail["code"].get<std::string>().empty();
    const bool has_message = detail.is_object() && detail.contains("message") && detail["message"].is_string() &&
                             !detail["message"].get<std::string>().empty();
    return {.status = status,
            .code = has_code ? detail["code"].get<std::string>() : "http_" + std::to_string(status),
            .message = has_message ? detail["message"].get<std::string>()
                                   : "请求失败（HTTP " + std::to_string(status) + "）"};
}

std::string describe_engine_non_json(int status, std::string_view text) {
    const std::string summary = summary_of(text);
    const std::string suffix = summary.empty() ? "" : " · " + summary;
    const std::string code = std::to_string(status);
    // The engine runs on this machine: its failure is the user's own to look into, not a server's to wait out.
    if (status >= 500) return "本机引擎内部错误（HTTP " + code + suffix + "），请查看引擎日志后重试";
    return "本机引擎的回答不是 JSON（HTTP " + code + suffix + "）";
}

Failure engine_error(int status, std::string_view body) {
    // Only a non-empty body that is not JSON is reported as such; an empty body falls through to
    // the status-based code and message.
    if (!body.empty() && !nlohmann::json::accept(body))
        return {.status = status, .code = "invalid_json", .message = describe_engine_non_json(status, body)};
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json detail = parsed.is_object() && parsed.contains("detail") ? parsed["detail"] : nullptr;
    const std::string code = member_text(detail, "code");
    std::string message = member_text(detail, "message");
    // A web framework's own refusal gives its reason as the detail itself.
    if (message.empty() && detail.is_string()) message = detail.get<std::string>();
    return {.status = status,
            .code = code.empty() ? "http_" + std::to_string(status) : code,
            .message = message.empty() ? "本机引擎请求失败（HTTP " + std::to_string(status) + "）" : message};
}

}  // namespace corvanta::package
