#pragma once
// A loopback HTTP/1.1 server for tests, whose answers a handler writes byte
// by byte: it may stall mid-body, close early or never answer. Every request
// is recorded with its headers and body.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvanta::testing_support {

// A listening socket on 127.0.0.1 at `port` (0: a free one), close-on-exec
// and reusable at once after an earlier test's; -1 when it cannot listen.
int loopback_listener(uint16_t port);

// A free port on 127.0.0.1 whose listening socket is held from now on, so that
// no other process takes the port before a server of this one listens there;
// the first TestServer on that port adopts the socket. Until then connections
// wait rather than fail.
uint16_t reserve_loopback_port();

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// The answer to one request, as the handler writes it.
class Reply {
public:
    // False once the client has gone.
    bool send(std::string_view bytes);
    bool send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);
    // A whole answer with a body (Content-Length set).
    bool send_answer(int status, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers = {});
    // Sends nothing more and keeps the connection open until the client leaves.
    void hold();
    // Waits `time`; false when the server is stopping meanwhile.
    bool pause(std::chrono::milliseconds time);
    // Closes the connection now.
    void close();
    // Of a server that hands bodies over: the next bytes of the request's
    // body, at most `count` (what has come, without waiting for more once
    // some has); "" at its end or once the client has gone.
    std::string receive(size_t count);
    // Of a server that hands bodies over: the body's bytes not yet received.
    uint64_t body_left() const { return body_left_; }

private:
    friend class TestServer;
    Reply(int fd, int stop_fd, std::string* pending = nullptr, uint64_t body_left = 0)
        : fd_(fd), stop_fd_(stop_fd), pending_(pending), body_left_(body_left) {}
    int fd_;
    int stop_fd_;
    std::string* pending_;
    uint64_t body_left_;
    bool ended_ = false;
};

using Handler = std::function<void(const Request&, Reply&)>;

class TestServer {
public:
    // Listens on 127.0.0.1 at `port`, or at a free port.
    explicit TestServer(Handler handler, uint16_t port = 0);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_handler(Handler handler);
    // From now on the handler gets each request once its head is in, and
    // reads its body itself (Reply::receive) as slowly as it likes, or not at
    // all, through a small receive buffer (64 KiB), so that the client sees
    // how fast it reads; the recorded requests then have no body. A body left
    // unread closes the connection after the answer.
    void hand_over_bodies();
    // The platform goes away: every connection is closed and new ones are
    // refused, the port kept bound (not listening) so that no one takes it,
    // until listen_again(). May be called from a handler.
    void stop_listening();
    void listen_again();
    std::vector<Request> requests() const;
    void clear_requests();

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::mutex listening_lock_;  // stop_listening and listen_again
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // an eventfd that wakes held connections at the end
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> bodies_handed_over_{false};
    std::thread acceptor_;
};

// ---- a package to serve ---------------------------------------------------

inline constexpr uint64_t MiB = 1024 * 1024;

// Deterministic bytes of any size, without holding them: no window of them
// repeats at a multiple of a range's size.
class PackageBytes {
public:
    explicit PackageBytes(uint64_t size, uint32_t seed = 1);
    uint64_t size() const { return size_; }
    void fill(uint64_t offset, char* out, size_t length) const;
    std::string slice(uint64_t offset, size_t length) const;
    std::string sha256() const;

private:
    uint64_t size_;
    std::string block_;
};

std::string sha256_hex(std::string_view bytes);

// How one answer of the content route behaves.
struct ContentPlan {
    bool ignore_range = false;          // answer 200 with the whole file
    bool no_length = false;             // no Content-Length: the body ends where the connection closes
    std::optional<uint64_t> cut_after;  // body bytes sent before `then`
    enum class Then { Stall, Close } then = Then::Stall;
    bool no_answer = false;  // close without answering
    bool silent = false;     // keep the connection open without answering
    int status = 0;          // instead: an answer of this status with `body` (of `content_type`)
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds trickle{0};  // that body sent a byte at a time, this far apart
    std::string disposition;  // a Content-Disposition header, when not empty
    // Lies about the package:
    uint64_t shift = 0;                   // the piece answered starts this many bytes after the one asked for
    std::optional<std::string> total;     // the Content-Range's total instead of the size ("*": not said)
    uint64_t overrun = 0;                 // bytes sent past the piece's end (counted in the Content-Length)
    std::string encoding;                 // a Content-Encoding header, when not empty
};

// Serves the package: 206 for a Range (a-b or a-), 200 otherwise, as planned.
void serve_package(const Request& request, Reply& reply, const PackageBytes& bytes, const ContentPlan& plan);

// The one part of a multipart/form-data body: its headers and its bytes;
// nullopt when the body is not exactly one part between its boundaries.
struct FormPart {
    std::string head;
    std::string content;
};
std::optional<FormPart> only_form_part(const Request& request);

// The "bytes=a-b" of a request, as text; "" without one.
inline std::string range_of(const Request& request) { return request.header("range"); }

}  // namespace corvanta::testing_support
