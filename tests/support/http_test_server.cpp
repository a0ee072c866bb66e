/*
 * A scripted HTTP/1.1 server on loopback for tests. TestServer accepts on its own thread and gives
 * each connection a thread that parses requests, records them, and hands each one to the current
 * Handler with a Reply that writes raw bytes to the socket. lock_ guards the handler, the recorded
 * requests, the client sockets and their threads, while listening_lock_ keeps listener changes and
 * destruction apart. Ports can be reserved ahead, so a listener exists before its server is built.
 * PackageBytes makes a repeatable pseudo-random package of any size, served by serve_package under
 * a ContentPlan's faults.
 */
#include "http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "package/sha256.hpp"

namespace corvanta::testing_support {

// send may write only part of the bytes, so it loops; MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, and any error or zero write gives false.
bool Reply::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// The reason phrase is always "Scripted" and headers go out in the given order; no Content-Length
// is added here, so the caller sends the body itself with send.
bool Reply::send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    return send(head + "\r\n");
}

bool Reply::send_answer(int status, const std::string& body,
                        std::vector<std::pair<std::string, std::string>> headers) {
    // Content-Length is appended after the caller's headers and counts the whole body.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    // In one write: a close that follows at once cannot hold back a body that Nagle's rule delays.
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
    return send(answer + "\r\n" + body);
}

// Marks the connection ended so serve closes it afterwards, then keeps it open without answering:
// whatever the client sends is read and discarded until the client closes, poll fails, or the stop
// eventfd is signalled by the destructor.
void Reply::hold() {
    ended_ = true;
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    char sink[4096];
    for (;;) {
        if (poll(watched, 2, -1) < 0) return;
        if (watched[1].revents != 0) return;
        if (watched[0].revents != 0 && read(fd_, sink, sizeof sink) <= 0) return;
    }
}

// Only marks the connection ended; serve closes the socket once the handler returns.
void Reply::close() { ended_ = true; }

// Reads the body that serve left unread after hand_over_bodies. Bytes already read along with the
// head come first, otherwise one read of at most count and 64 KiB. For example, with 10 body bytes
// left, count 100 and 4 bytes pending, it returns those 4 and 6 remain. A gone client sets
// body_left_ to 0.
std::string Reply::receive(size_t count) {
    if (pending_ == nullptr || body_left_ == 0) return "";
    count = static_cast<size_t>(std::min<uint64_t>(count, body_left_));
    if (pending_->empty()) {
        char buffer[64 * 1024];
        const ssize_t got = read(fd_, buffer, std::min(sizeof buffer, count));
        if (got <= 0) {
            body_left_ = 0;
            return "";
        }
        pending_->append(buffer, static_cast<size_t>(got));
    }
    const size_t taken = std::min(count, pending_->size());
    std::string bytes = pending_->substr(0, taken);
    pending_->erase(0, taken);
    body_left_ -= taken;
    return bytes;
}

// True when the whole time passed; false as soon as the server's stop eventfd is signalled, which
// ends trickling loops during destruction.
bool Reply::pause(std::chrono::milliseconds time) {
    pollfd stopping = {stop_fd_, POLLIN, 0};
    return poll(&stopping, 1, static_cast<int>(time.count())) == 0;
}

// Port 0 lets the kernel choose one. SO_REUSEADDR allows binding a port whose earlier connections
// still linger. Any bind or listen failure gives -1.
int loopback_listener(uint16_t port) {
    // Close-on-exec: the processes started meanwhile (web processes) must not hold it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Guards reserved_listeners.
std::mutex reserved_lock;
// Listening sockets made by reserve_loopback_port, by port, owned here until take_reserved hands
// one over.
std::map<uint16_t, int> reserved_listeners;

// Reads back the port a socket is bound to; needed after binding to port 0.
uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The socket reserved for `port`, handed over once; -1 when none is.
int take_reserved(uint16_t port) {
    std::lock_guard hold(reserved_lock);
    auto it = reserved_listeners.find(port);
    // Port 0 never matches a reservation, so asking for it always binds afresh.
    if (port == 0 || it == reserved_listeners.end()) return -1;
    const int fd = it->second;
    reserved_listeners.erase(it);
    return fd;
}

}  // namespace

// Binds and listens at once, so the port is known and held before any server exists; connections
// meanwhile wait in the backlog. Returns 0 on failure.
uint16_t reserve_loopback_port() {
    const int fd = loopback_listener(0);
    if (fd < 0) return 0;
    const uint16_t port = port_of(fd);
    std::lock_guard hold(reserved_lock);
    reserved_listeners[port] = fd;
    return port;
}

// A reserved socket for the port is taken first, otherwise one is bound. When neither works,
// listen_fd_ is -1 and getsockname fails, so port_ reads 0. The stop eventfd exists before the
// acceptor thread starts.
TestServer::TestServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
    listen_fd_ = take_reserved(port);
    if (listen_fd_ < 0) listen_fd_ = loopback_listener(port);
    if (listen_fd_ < 0) std::fprintf(stderr, "test server: cannot listen on port %u: %s\n", port, std::strerror(errno));
    port_ = port_of(listen_fd_);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: stopping_ and the eventfd wake held replies and pauses, and the listener's
// shutdown makes accept4 fail so the acceptor returns. Client sockets are then shut down so their
// reads end. The threads are joined outside lock_, since each serve thread takes lock_ as it
// finishes.
TestServer::~TestServer() {
    stopping_ = true;
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    std::lock_guard listening(listening_lock_);
    shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard hold(lock_);
        for (int fd : clients_) shutdown(fd, SHUT_RDWR);
        threads = std::move(threads_);
    }
    for (auto& thread : threads) thread.join();
    ::close(stop_fd_);
}

// From now on serve reads only request heads and leaves bodies to the handler's Reply::receive.
// The receive buffer set on the listener is taken by the connections it accepts.
void TestServer::hand_over_bodies() {
    bodies_handed_over_ = true;
    // Accepted connections take this small a buffer: a client sees how fast the handler reads.
    const int buffer = 64 * 1024;
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

// Takes effect from the next request, since serve copies the handler under the lock for each
// request.
void TestServer::set_handler(Handler handler) {
    std::lock_guard hold(lock_);
    handler_ = std::move(handler);
}

// Returns at once when not listening. The new socket gets SO_REUSEADDR before the old listener
// closes and is bound right after, without listening, so the port stays held while connections to
// it are refused. Open connections are shut down too. listen_again later makes this socket listen.
void TestServer::stop_listening() {
    std::lock_guard listening(listening_lock_);
    if (!acceptor_.joinable()) return;
    // Bound to the port at once after the listener closes, the port stays
    // ours: a connection is refused until this socket listens.
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::fprintf(stderr, "test server: cannot keep port %u: %s\n", port_, std::strerror(errno));
    listen_fd_ = held;
    std::lock_guard hold(lock_);
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);
}

// Does nothing while listening or once destruction has begun; otherwise listens on the held socket
// and starts a new acceptor.
void TestServer::listen_again() {
    std::lock_guard listening(listening_lock_);
    if (acceptor_.joinable() || stopping_) return;
    if (listen(listen_fd_, 64) != 0)
        std::fprintf(stderr, "test server: cannot listen on port %u again: %s\n", port_, std::strerror(errno));
    acceptor_ = std::thread([this] { accept_loop(); });
}

// A copy, taken under the lock.
std::vector<Request> TestServer::requests() const {
    std::lock_guard hold(lock_);
    return requests_;
}

void TestServer::clear_requests() {
    std::lock_guard hold(lock_);
    requests_.clear();
}

// Ends when accept4 fails, as after the listener's shutdown. A connection accepted once stopping_
// is set is closed, not served; each served one gets a thread kept for joining.
void TestServer::accept_loop() {
    for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard hold(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        clients_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads until `pending` holds `count` bytes; false when the client has gone.
bool fill_to(int fd, std::string& pending, size_t count) {
    char buffer[64 * 1024];
    while (pending.size() < count) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// The request's head, and its body unless `with_body` is false; `body_left`:
// the body's length not read.
std::optional<Request> read_request(int fd, std::string& pending, bool with_body, uint64_t& body_left) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill_to(fd, pending, pending.size() + 1)) return std::nullopt;
    Request request;
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    // Each pass starts just after the previous line's CRLF; lines without a colon are skipped.
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    const std::string length = request.header("content-length");
    const size_t body = length.empty() ? 0 : std::stoull(length);
    // With bodies handed over, body_left carries the whole length for Reply::receive.
    body_left = with_body ? 0 : body;
    if (!with_body) return request;
    if (!fill_to(fd, pending, body)) return std::nullopt;
    request.body = pending.substr(0, body);
    pending.erase(0, body);
    return request;
}

}  // namespace

// Keep-alive loop. Each request is recorded and the handler copied under the lock, then the
// handler runs unlocked. The connection ends when the handler ended it, when body bytes were left
// unread (the next head could not be found), or when the client asked to close.
void TestServer::serve(int fd) {
    std::string pending;
    for (;;) {
        uint64_t body_left = 0;
        auto request = read_request(fd, pending, !bodies_handed_over_, body_left);
        if (!request) break;
        Handler handler;
        {
            std::lock_guard hold(lock_);
            requests_.push_back(*request);
            handler = handler_;
        }
        Reply reply(fd, stop_fd_, &pending, body_left);
        handler(*request, reply);
        if (reply.ended_ || reply.body_left_ > 0 || lower(request->header("connection")) == "close") break;
    }
    std::lock_guard hold(lock_);
    clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
    ::close(fd);
}

// ---- the package ------------------------------------------------------------

namespace {
// Not a divisor of any power of two: a range fetched from a wrong offset differs.
constexpr size_t PERIOD = (1 << 20) + 7;
}

// The block holds PERIOD bytes, each the low byte of a mt19937 draw, so one seed always gives the
// same package: that block repeated up to size_.
PackageBytes::PackageBytes(uint64_t size, uint32_t seed) : size_(size), block_(PERIOD, '\0') {
    std::mt19937 random(seed);
    for (char& c : block_) c = static_cast<char>(random());
}

// The byte at an offset is block_[offset % PERIOD], copied in runs up to the block's end; offset
// PERIOD - 2 with length 5 takes 2 bytes from the block's end and 3 from its start.
void PackageBytes::fill(uint64_t offset, char* out, size_t length) const {
    while (length > 0) {
        const size_t at = offset % PERIOD;
        const size_t run = std::min(length, PERIOD - at);
        std::memcpy(out, block_.data() + at, run);
        out += run;
        offset += run;
        length -= run;
    }
}

std::string PackageBytes::slice(uint64_t offset, size_t length) const {
    std::string out(length, '\0');
    fill(offset, out.data(), length);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    package::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

// Hashes the package in 1 MiB pieces without holding it whole; the last piece is shorter.
std::string PackageBytes::sha256() const {
    package::Sha256 hash;
    std::string buffer(1 << 20, '\0');
    for (uint64_t at = 0; at < size_; at += buffer.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
        fill(at, buffer.data(), length);
        hash.update(buffer.data(), length);
    }
    return hash.hex_digest();
}

// Checked in this order: no_answer closes without a reply, silent holds, a nonzero status sends
// plan.body, and otherwise the package goes out.
void serve_package(const Request& request, Reply& reply, const PackageBytes& bytes, const ContentPlan& plan) {
    if (plan.no_answer) return reply.close();
    if (plan.silent) return reply.hold();
    if (plan.status != 0) {
        const std::string& body = plan.body;
        // cut_after shortens what is sent while Content-Length still announces the whole body; the
        // connection is then held open.
        const size_t to_send = plan.cut_after ? std::min<size_t>(*plan.cut_after, body.size()) : body.size();
        if (!reply.send_head(plan.status, {{"Content-Type", plan.content_type},
                                           {"Content-Length", std::to_string(body.size())}}))
            return;
        if (plan.trickle.count() == 0) {
            if (!reply.send(std::string_view(body).substr(0, to_send))) return;
        } else {
            // Trickling sends one byte per pause and stops once the server is stopping.
            for (size_t at = 0; at < to_send; ++at)
                if (!reply.send(std::string_view(body).substr(at, 1)) || !reply.pause(plan.trickle)) return;
        }
        if (to_send < body.size()) reply.hold();
        return;
    }
    uint64_t first = 0, last = bytes.size() - 1;
    const std::string range = range_of(request);
    const bool ranged = !plan.ignore_range && range.starts_with("bytes=");
    if (ranged) {
        const size_t dash = range.find('-');
        // The range is "bytes=F-L" or "bytes=F-"; L is clipped to the package's end, so size 100
        // and "bytes=90-200" serve 90 to 99, while F at or past the end gets 416.
        first = std::stoull(range.substr(6, dash - 6));
        if (dash + 1 < range.size()) last = std::min<uint64_t>(last, std::stoull(range.substr(dash + 1)));
        if (first >= bytes.size()) {
            reply.send_answer(416, "", {{"Content-Range", "bytes */" + std::to_string(bytes.size())}});
            return;
        }
    }
    // shift moves the whole window and Content-Range reports the shifted bounds: a request for 0-9
    // with shift 5 gets bytes 5-14.
    first += plan.shift;
    last = std::min<uint64_t>(last + plan.shift, bytes.size() - 1);
    // The overrun goes on with the package's pattern, past the piece and even past the package's end.
    const uint64_t length = last - first + 1 + plan.overrun;
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/zip"},
                                                                {"Accept-Ranges", "bytes"}};
    if (!plan.no_length) headers.emplace_back("Content-Length", std::to_string(length));
    if (ranged)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  plan.total.value_or(std::to_string(bytes.size())));
    if (!plan.disposition.empty()) headers.emplace_back("Content-Disposition", plan.disposition);
    if (!plan.encoding.empty()) headers.emplace_back("Content-Encoding", plan.encoding);
    if (!reply.send_head(ranged ? 206 : 200, headers)) return;
    // A cut answer then closes or holds, as plan.then says.
    const uint64_t to_send = plan.cut_after ? std::min(*plan.cut_after, length) : length;
    std::string buffer(256 * 1024, '\0');
    for (uint64_t sent = 0; sent < to_send;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to_send - sent));
        bytes.fill(first + sent, buffer.data(), piece);
        if (!reply.send(std::string_view(buffer.data(), piece))) return;
        sent += piece;
    }
    // Without Content-Length only a close marks the end; otherwise the connection stays open for
    // the next request.
    if (to_send == length) return plan.no_length ? reply.close() : void();
    if (plan.then == ContentPlan::Then::Close) return reply.close();
    reply.hold();
}

// Accepts only a body holding one part: "--boundary" CRLF at the start and CRLF "--boundary--"
// CRLF at the end. With boundary X, "--X\r\nH\r\n\r\nC\r\n--X--\r\n" gives the head "H" and the
// content "C".
std::optional<FormPart> only_form_part(const Request& request) {
    const std::string type = request.header("content-type");
    const size_t at = type.find("boundary=");
    if (!type.starts_with("multipart/form-data;") || at == std::string::npos) return std::nullopt;
    const std::string boundary = "--" + type.substr(at + 9);
    const std::string& body = request.body;
    const std::string end = "\r\n" + boundary + "--\r\n";
    if (!body.starts_with(boundary + "\r\n") || !body.ends_with(end)) return std::nullopt;
    const size_t head_start = boundary.size() + 2;
    const size_t head_end = body.find("\r\n\r\n", head_start);
    if (head_end == std::string::npos) return std::nullopt;
    const size_t content_end = body.size() - end.size();
    const std::string content = body.substr(head_end + 4, content_end - head_end - 4);
    // A second part would start with the boundary inside.
    if (content.find("\r\n" + boundary) != std::string::npos) return std::nullopt;
    return FormPart{body.substr(head_start, head_end - head_start), content};
}

}  // namespace corvanta::testing_support
