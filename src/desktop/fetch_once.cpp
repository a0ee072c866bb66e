#include "desktop/fetch_once.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>

#include "util/proxy.hpp"

namespace desktop {

namespace {

constexpr gsize READ_CHUNK = 64 * 1024;

struct Fetch {
    FetchLimits limits;
    std::function<void(FetchedAnswer)> done;
    SoupSession* session = nullptr;
    SoupMessage* message = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GInputStream* body = nullptr;
    guint quiet_source = 0;
    bool quiet = false;
    FetchedAnswer answer{FetchedAnswer::Outcome::Read};

    ~Fetch() {
        if (quiet_source) g_source_remove(quiet_source);
        g_cancellable_cancel(cancellable);
        g_clear_object(&body);
        g_clear_object(&message);
        if (session) soup_session_abort(session);  // closes every connection of the fetch at once
        g_clear_object(&session);
        g_clear_object(&cancellable);
    }
};

// Each operation under way holds the fetch; the handle holds it too, and
// dropping the handle cancels the operations, which then let go of it.
using Held = std::shared_ptr<Fetch>;

// Ends the fetch, closing its connection, and tells `done` (unless the handle
// has been dropped). Called only when no operation is under way.
void finish(const Held& fetch, FetchedAnswer::Outcome outcome) {
    g_clear_handle_id(&fetch->quiet_source, g_source_remove);
    // Closing the body of a cancelled request drops its connection at once
    // instead of reading the rest.
    g_cancellable_cancel(fetch->cancellable);
    if (fetch->body) g_input_stream_close(fetch->body, fetch->cancellable, nullptr);
    if (fetch->session) soup_session_abort(fetch->session);
    if (!fetch->done) return;
    auto done = std::move(fetch->done);
    fetch->done = nullptr;
    fetch->answer.outcome = outcome;
    if (outcome != FetchedAnswer::Outcome::Read) fetch->answer.body.clear();
    done(std::move(fetch->answer));
}

// Starts (again) the wait for the next byte.
void wait_at_most(const Held& fetch) {
    if (fetch->quiet_source) g_source_remove(fetch->quiet_source);
    fetch->quiet_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(fetch->limits.quiet_limit.count()),
        +[](gpointer data) -> gboolean {
            auto* fetch = static_cast<Fetch*>(data);
            fetch->quiet_source = 0;
            fetch->quiet = true;
            g_cancellable_cancel(fetch->cancellable);  // the operation under way ends, and says why
            return G_SOURCE_REMOVE;
        },
        fetch.get(), nullptr);
}

void read_more(Held fetch);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    Held fetch = std::move(*std::unique_ptr<Held>(static_cast<Held*>(data)));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) return finish(fetch, fetch->quiet ? FetchedAnswer::Outcome::Quiet : FetchedAnswer::Outcome::Unreachable);
    gsize size = 0;
    const auto* read = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) return finish(fetch, FetchedAnswer::Outcome::Read);
    if (fetch->answer.body.size() + size > fetch->limits.max_bytes) return finish(fetch, FetchedAnswer::Outcome::TooLarge);
    fetch->answer.body.append(read, size);
    read_more(std::move(fetch));
}

void read_more(Held fetch) {
    wait_at_most(fetch);
    GInputStream* body = fetch->body;
    GCancellable* cancellable = fetch->cancellable;
    g_input_stream_read_bytes_async(body, READ_CHUNK, G_PRIORITY_DEFAULT, cancellable, on_read, new Held(std::move(fetch)));
}

std::string media_type(SoupMessage* message) {
    const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(message), nullptr);
    std::string lower = type ? type : "";
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

void on_answered(GObject* source, GAsyncResult* result, gpointer data) {
    Held fetch = std::move(*std::unique_ptr<Held>(static_cast<Held*>(data)));
    fetch->body = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
    if (fetch->body == nullptr) return finish(fetch, fetch->quiet ? FetchedAnswer::Outcome::Quiet : FetchedAnswer::Outcome::Unreachable);
    const guint status = soup_message_get_status(fetch->message);
    fetch->answer.status = status;
    fetch->answer.redirect = SOUP_STATUS_IS_REDIRECTION(status);
    fetch->answer.type = media_type(fetch->message);
    // The body of anything but a success is not read.
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return finish(fetch, FetchedAnswer::Outcome::Read);
    read_more(std::move(fetch));
}

}  // namespace

FetchHandle fetch_once(const std::string& url, FetchLimits limits, std::function<void(FetchedAnswer)> done) {
    auto fetch = std::make_shared<Fetch>();
    fetch->limits = limits;
    fetch->done = std::move(done);
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr) {
        finish(fetch, FetchedAnswer::Outcome::Unreachable);
        return fetch;
    }
    // A session of its own: no connection is shared with another fetch, and
    // aborting it closes this one's. No proxy for this machine, the system's
    // for any other host; no cookie jar; a server's challenge is never answered.
    g_autoptr(GProxyResolver) proxies = corvanta::new_loopback_direct_resolver();
    fetch->session = soup_session_new_with_options("proxy-resolver", proxies, nullptr);
    soup_session_remove_feature_by_type(fetch->session, SOUP_TYPE_AUTH_MANAGER);
    fetch->message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    soup_message_add_flags(fetch->message, SOUP_MESSAGE_NO_REDIRECT);
    wait_at_most(fetch);
    soup_session_send_async(fetch->session, fetch->message, G_PRIORITY_DEFAULT, fetch->cancellable, on_answered,
                            new Held(fetch));
    // The handle: when the last holder outside lets go, what is under way is cancelled.
    return std::shared_ptr<void>(nullptr, [fetch](void*) mutable {
        fetch->done = nullptr;
        g_cancellable_cancel(fetch->cancellable);
        fetch.reset();
    });
}

}  // namespace desktop
