/*
 * Reads an engine's HTTP answer as its bytes come in, through a small state machine. add() appends
 * the bytes to pending_. read_head() waits for the blank line, parses the head with libsoup and
 * picks the framing. read_body() then moves body bytes into body_ by Content-Length, by chunks, or
 * until end() reports the close. Bytes that no step can use yet stay pending until the next add().
 * Any fault moves the reader to Broken and drops what is pending.
 */
#include "package/engine_answer.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>

namespace corvanta::package {

namespace {

// A head, or a chunk's size line, longer than this is not an answer of the engine.
constexpr size_t HEAD_BYTES = 64 * 1024;
constexpr size_t SIZE_LINE_BYTES = 1024;

// The size of a chunk-size line ("1a", "1a;name=value"); nullopt when it is none.
std::optional<uint64_t> chunk_size(std::string_view line) {
    // Extensions after ';' are dropped and trailing blanks trimmed, so "1a ;x=y" leaves "1a",
    // which base 16 reads as 26.
    std::string_view digits = line.substr(0, line.find(';'));
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    uint64_t size = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    // All of the digits must be read: "1g" stops at 'g' and is refused, as is an empty line or a
    // value too large for 64 bits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return size;
}

}  // namespace

void AnswerReader::add(std::string_view bytes) {
    // A settled reader takes no more bytes, so a Broken one keeps its fault and a Whole one keeps
    // its body.
    if (settled()) return;
    pending_.append(bytes);
    // Both steps run in one call: a head completed here moves the state to Body, and the body
    // bytes that came with it are read at once.
    if (state_ == State::Head) read_head();
    if (state_ == State::Body) read_body();
}

void AnswerReader::end() {
    // Only a body with no framing ends well at the close; a Length or chunked body still owed
    // bytes is Cut. In Head the state stays as it is.
    if (state_ == State::Body) state_ = framing_ == Framing::UntilClosed ? State::Whole : State::Cut;
}

void AnswerReader::read_head() {
    for (;;) {
        // Where the head's end may be: the bytes looked at before cannot hold all of it.
        const size_t end = pending_.find("\r\n\r\n", head_scanned_ >= 3 ? head_scanned_ - 3 : 0);
        if (end == std::string::npos) {
            head_scanned_ = pending_.size();
            if (pending_.size() > HEAD_BYTES) broken("回答头过长");
            return;
        }
        g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        guint status = 0;
        // Only the head with its blank line goes to the parser: end + 4 is its length.
        if (!soup_headers_parse_response(pending_.data(), static_cast<int>(end + 4), headers, nullptr, &status,
                                         nullptr)) {
            broken("不是 HTTP 回答");
            return;
        }
        pending_.erase(0, end + 4);
        head_scanned_ = 0;
        // The 1xx head is already erased; the loop looks for the next head in what remains.
        if (status >= 100 && status < 200) continue;  // interim: the answer follows

        status_ = static_cast<int>(status);
        state_ = State::Body;
        // These answers carry no body whatever their head says.
        if (status == SOUP_STATUS_NO_CONTENT || status == SOUP_STATUS_NOT_MODIFIED) {
            state_ = State::Whole;
            return;
        }
        switch (soup_message_headers_get_encoding(headers)) {
            case SOUP_ENCODING_CHUNKED: framing_ = Framing::Chunked; break;
            case SOUP_ENCODING_CONTENT_LENGTH:
                framing_ = Framing::Length;
                // length_ is set only here; left_ counts down as the body comes.
                length_ = left_ = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
                if (left_ == 0) state_ = State::Whole;
                break;
            default: framing_ = Framing::UntilClosed;
        }
        return;
    }
}

void AnswerReader::read_body() {
    switch (framing_) {
        case Framing::Length: {
            // Only what is owed is taken: bytes after the body stay pending and are never read.
            const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, pending_.size()));
            left_ -= count;
            take(count);
            if (left_ == 0) state_ = State::Whole;
            break;
        }
        case Framing::UntilClosed: take(pending_.size()); break;
        case Framing::Chunked: read_chunks(); break;
    }
}

void AnswerReader::read_chunks() {
    while (state_ == State::Body) {
        switch (chunk_) {
            case Chunk::Size: {
                const size_t line_end = pending_.find("\r\n");
                if (line_end == std::string::npos) {
                    // No line end within this many bytes cannot be a size line.
                    if (pending_.size() > SIZE_LINE_BYTES) broken_chunks();
                    return;
                }
                const auto size = chunk_size(std::string_view(pending_).substr(0, line_end));
                if (!size) return broken_chunks();
                pending_.erase(0, line_end + 2);
                if (*size == 0) {
                    state_ = State::Whole;  // the last chunk: its trailer is not needed
                    return;
                }
                left_ = *size;
                chunk_ = Chunk::Data;
                break;
            }
            case Chunk::Data: {
                const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, pending_.size()));
                // Nothing pending: the loop ends and waits for the next add().
                if (count == 0) return;
                left_ -= count;
                // Set before take(), which may mark the answer Whole at the limit and so end the
                // loop.
                if (left_ == 0) chunk_ = Chunk::DataEnd;
                take(count);
                break;
            }
            case Chunk::DataEnd:
                if (pending_.size() < 2) return;
                // Each chunk's data must be followed by CRLF before the next size line.
                if (!pending_.starts_with("\r\n")) return broken_chunks();
                pending_.erase(0, 2);
                chunk_ = Chunk::Size;
                break;
        }
    }
}

void AnswerReader::take(size_t count) {
    // At most what fits under limit_ is kept. With limit_ 10, 8 bytes kept and 5 taken, 2 are
    // appended, yet all 5 leave pending_, so the framing counts stay right.
    body_.append(pending_, 0, std::min(count, limit_ - std::min(limit_, body_.size())));
    pending_.erase(0, count);
    if (body_.size() >= limit_) state_ = State::Whole;
}

void AnswerReader::broken_chunks() {
    broken("HTTP " + std::to_string(status_) + " · 分块格式有误，已收到 " + std::to_string(body_.size()) + " 字节");
}

void AnswerReader::broken(std::string fault) {
    state_ = State::Broken;
    fault_ = std::move(fault);
    // Nothing more is read, so the pending bytes are no longer needed.
    pending_.clear();
}

}  // namespace corvanta::package
