#pragma once
// An HTTP/1.1 answer read by its framing as its bytes come, each byte looked
// at once: interim (1xx) answers are passed over once their heads are whole,
// and the body ends where its Content-Length or its last chunk says, or where
// the connection ends when the head gives neither.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::package {

class AnswerReader {
public:
    enum class State {
        Head,    // no final answer's head yet (nothing, an interim answer, or part of a head)
        Body,    // the head is whole, the body is coming
        Whole,   // the answer is whole (or its body has reached the limit)
        Cut,     // the connection ended before the body did
        Broken,  // the bytes are not a readable answer: nothing more is read
    };

    // At most `limit` bytes of the body are kept; an answer whose body reaches
    // it is taken as whole.
    explicit AnswerReader(size_t limit) : limit_(limit) {}

    // Reads what came next.
    void add(std::string_view bytes);
    // The connection has ended: nothing more will come.
    void end();

    State state() const { return state_; }
    // Nothing more is to be read: whole, cut short or broken.
    bool settled() const { return state_ == State::Whole || state_ == State::Cut || state_ == State::Broken; }
    int status() const { return status_; }
    // The body as far as it came, decoded.
    const std::string& body() const { return body_; }
    // The body's length, when the head gives it.
    std::optional<uint64_t> length() const { return length_; }
    // Of a broken answer: what is wrong with it.
    const std::string& fault() const { return fault_; }

private:
    enum class Framing { Length, Chunked, UntilClosed };
    enum class Chunk { Size, Data, DataEnd };

    void read_head();
    void read_body();
    void read_chunks();
    void take(size_t count);
    void broken_chunks();
    void broken(std::string fault);

    size_t limit_;
    State state_ = State::Head;
    std::string pending_;      // bytes not yet read
    size_t head_scanned_ = 0;  // of `pending_`, looked at for the head's end
    int status_ = 0;
    std::string body_;
    std::optional<uint64_t> length_;
    uint64_t left_ = 0;  // of the body (Length) or of the current chunk (Chunked)
    Framing framing_ = Framing::UntilClosed;
    Chunk chunk_ = Chunk::Size;
    std::string fault_;
};

}  // namespace corvanta::package
