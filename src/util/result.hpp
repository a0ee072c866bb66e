#pragma once
// A value or an error text: how the shell reports failures up to the top of
// each task, which then decides what to do with them. A result must be used;
// one dropped on purpose says so with ignore(), and why in a comment.
#include <string>
#include <utility>
#include <variant>

namespace corvanta {

struct Error {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(state_).text; }
    // Drops the result visibly: the caller has nothing to do on failure.
    void ignore() const {}

private:
    std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

// "No such file or directory (os error 2)": the wording used for system errors.
std::string os_error_text(int errnum);

}  // namespace corvanta
