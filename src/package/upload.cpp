#include "package/upload.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <vector>

#include "package/http.hpp"
#include "package/location.hpp"
#include "util/text.hpp"

// ---- a stream that reads several streams one after another -------------------

G_BEGIN_DECLS
#define CORVANTA_TYPE_CHAINED_STREAM (corvanta_chained_stream_get_type())
G_DECLARE_FINAL_TYPE(CorvantaChainedStream, corvanta_chained_stream, CORVANTA, CHAINED_STREAM, GInputStream)
G_END_DECLS

struct _CorvantaChainedStream {
    GInputStream parent_instance;
    GPtrArray* parts;  // of GInputStream, each a reference
    guint at;
};

G_DEFINE_TYPE(CorvantaChainedStream, corvanta_chained_stream, G_TYPE_INPUT_STREAM)

static void corvanta_chained_stream_init(CorvantaChainedStream* self) {
    self->parts = g_ptr_array_new_with_free_func(g_object_unref);
    self->at = 0;
}

static void corvanta_chained_stream_finalize(GObject* object) {
    g_ptr_array_unref(CORVANTA_CHAINED_STREAM(object)->parts);
    G_OBJECT_CLASS(corvanta_chained_stream_parent_class)->finalize(object);
}

static gssize chained_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    auto* self = CORVANTA_CHAINED_STREAM(stream);
    while (self->at < self->parts->len) {
        auto* part = G_INPUT_STREAM(g_ptr_array_index(self->parts, self->at));
        const gssize got = g_input_stream_read(part, buffer, count, cancellable, error);
        if (got != 0) return got;  // bytes, or an error
        ++self->at;
    }
    return 0;
}

static gboolean chained_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
    auto* self = CORVANTA_CHAINED_STREAM(stream);
    gboolean closed = TRUE;
    for (guint i = 0; i < self->parts->len; ++i)
        closed = g_input_stream_close(G_INPUT_STREAM(g_ptr_array_index(self->parts, i)), cancellable,
                                      closed ? error : nullptr) && closed;
    return closed;
}

static void corvanta_chained_stream_class_init(CorvantaChainedStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = corvanta_chained_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = chained_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = chained_close;
}

namespace corvanta::package {

namespace {

// An answer of the engine is a small record; more is not read.
constexpr size_t ANSWER_BYTES = 1024 * 1024;

GInputStream* text_stream(const std::string& text) {
    return g_memory_input_stream_new_from_data(g_memdup2(text.data(), text.size()), static_cast<gssize>(text.size()),
                                               g_free);
}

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

Failure unreachable(uint16_t port) {
    return {.status = 0, .code = "engine_unreachable",
            .message = "本机分析引擎未启动（127.0.0.1:" + std::to_string(port) + "）"};
}

}  // namespace

Outcome<nlohmann::json> send_to_engine(const EngineAddress& engine, std::string_view project_id,
                                       const std::string& path, const std::string& name, GCancellable* cancel,
                                       std::chrono::milliseconds timeout) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GError) error = nullptr;
    g_autoptr(GFileInputStream) content = g_file_read(file, cancel, &error);
    // The size of the file opened, which the body streams, whatever the path names meanwhile.
    g_autoptr(GFileInfo) info =
        content ? g_file_input_stream_query_info(content, G_FILE_ATTRIBUTE_STANDARD_SIZE, cancel, &error) : nullptr;
    if (info == nullptr) return io_failure("无法读取数据包 " + lossy_utf8(path) + "：" + error->message);
    const auto size = static_cast<size_t>(g_file_info_get_size(info));

    g_autofree char* uuid = g_uuid_string_random();
    const std::string boundary = std::string("corvanta-") + uuid;
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             quoted_name(name) + "\"\r\nContent-Type: application/zip\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    g_autoptr(GInputStream) body = G_INPUT_STREAM(g_object_new(CORVANTA_TYPE_CHAINED_STREAM, nullptr));
    auto* parts = CORVANTA_CHAINED_STREAM(body)->parts;
    g_ptr_array_add(parts, text_stream(head));
    g_ptr_array_add(parts, g_object_ref(content));
    g_ptr_array_add(parts, text_stream(tail));

    const std::string url = "http://127.0.0.1:" + std::to_string(engine.port) + "/local/projects/" +
                            url_component(project_id) + "/package";
    g_autoptr(SoupMessage) message = soup_message_new(SOUP_METHOD_POST, url.c_str());
    soup_message_headers_replace(soup_message_get_request_headers(message), "x-boot-token", engine.boot_token.c_str());
    const std::string type = "multipart/form-data; boundary=" + boundary;
    soup_message_set_request_body(message, type.c_str(), body,
                                  static_cast<gssize>(head.size() + size + tail.size()));

    // The engine is on this machine: never through a proxy.
    HttpClient client(timeout, cancel, nullptr);
    const Sent sent = client.send(message);
    if (sent.ending == Wait::Cancelled) return cancelled_failure();
    if (sent.ending == Wait::Stalled) return Failure{.status = 0, .code = "timeout", .message = "本机引擎响应超时"};
    if (sent.ending == Wait::Failed) return unreachable(engine.port);

    const int status = static_cast<int>(soup_message_get_status(message));
    const std::string text = client.read_text(ANSWER_BYTES);
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return engine_error(status, text);
    if (text.empty()) return nlohmann::json(nullptr);
    auto answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded())
        return Failure{.status = status, .code = "invalid_json", .message = describe_non_json(status, text)};
    return answer;
}

}  // namespace corvanta::package
