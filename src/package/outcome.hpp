#pragma once
// What the package work answers: a value, or a failure with the fields the
// page shows (status, code, message and, for some codes, the bytes seen).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvanta::package {

struct Failure {
    int status = 0;  // the HTTP status; 0 when there was no answer
    std::string code;
    std::string message;
    // download_stalled, download_interrupted: the bytes received and the size expected (if known).
    // package_sha256_mismatch: the bytes received, their digest, and the
    // file name the package would have had.
    std::optional<uint64_t> received;
    std::optional<uint64_t> expected;
    std::string sha256;
    std::string name;
};

Failure io_failure(std::string message);
// "下载停滞：已收到 {received} 字节[ / {expected}]"
Failure stalled_failure(uint64_t received, std::optional<uint64_t> expected);
// download_interrupted: the connection broke again and again, each time
// before a byte more came. "连接反复中断：已收到 {received} 字节[ / {expected}]；…"
Failure interrupted_failure(uint64_t received, std::optional<uint64_t> expected);
Failure mismatch_failure(uint64_t received, std::string sha256, std::string name);
Failure cancelled_failure();
// internal_error: the work threw (`what`: what it threw) instead of answering.
Failure internal_failure(const std::string& what);
// A proxy on the way asked for a login the shell had none left to give, and
// the user gave none (407); `proxy` is its "host:port" ("" when unknown).
Failure proxy_login_failure(const std::string& proxy);

// Downloads that end on an answer that is not the package (or more than it),
// or on a full disk. `kept`: the partial file holds bytes of the package,
// which the next download resumes from.
//
// body_too_long: the server sent more than `beyond` (the package's size, or
// the range its answer named); nothing past it was written.
Failure overrun_failure(int status, const std::string& beyond, bool kept);
// unexpected_encoding: a Content-Encoding the request did not ask for.
Failure encoding_failure(int status, const std::string& encoding, bool kept);
// http_200: a whole-file answer that cannot be the package (`what`: its
// type and why, e.g. "text/html · 登录").
Failure not_package_failure(const std::string& what, bool looks_like_a_page, bool kept);
// bad_size: the server names a size that no file can have (`said`: the
// header as it came, e.g. "Content-Range: bytes */…"): whatever it sends is
// not the package.
Failure bad_size_failure(int status, const std::string& said, bool kept);
// package_changed: the size the server gives changed between two answers;
// the partial file was deleted.
Failure changed_failure(int status, uint64_t was, uint64_t now);
// package_size_mismatch: the server gives the package another size than the
// descriptor does, so it is not the package described (found before a byte of
// it was hashed: not a digest mismatch); the partial file was deleted.
Failure size_mismatch_failure(int status, uint64_t described, uint64_t served);
// disk_space_low: writing on would leave less than `reserve` free in `dir`.
Failure disk_space_failure(const std::string& dir, uint64_t free, uint64_t reserve, bool kept);
// disk_space_low, before the first byte: the `needed` bytes still to come do
// not fit in the `free` bytes of `dir` above `reserve`.
Failure disk_short_failure(const std::string& dir, uint64_t needed, uint64_t free, uint64_t reserve, bool kept);
// disk_space_low: a write failed because the disk (or the quota) is full;
// `reason` is the system's word for it.
Failure disk_full_failure(const std::string& dir, const std::string& reason, bool kept);

// A package kept in its authoritative directory, checked against its digest.
struct StoredPackage {
    std::string path;
    std::string dir;
    std::string relative_dir;
    std::string name;
    uint64_t size = 0;
    std::string sha256;
    int resumed = 0;  // stalls and short bodies resumed this time
    bool reused = false;
};

template <typename T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::move(value)) {}
    Outcome(Failure failure) : state_(std::move(failure)) {}
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// {ok: false, error: {status, code, message[, received, expected]}[, received, sha256, name]}
nlohmann::json failure_json(const Failure& failure);
// {ok: true, path, dir, relativeDir, name, size, sha256, verified: true, resumed, reused}
nlohmann::json stored_json(const StoredPackage& stored);

template <typename T>
nlohmann::json outcome_json(const Outcome<T>& outcome, nlohmann::json (*value_json)(const T&)) {
    return outcome ? value_json(*outcome) : failure_json(outcome.failure());
}

}  // namespace corvanta::package
