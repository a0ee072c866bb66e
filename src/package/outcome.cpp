/*
 * Builds the Failure value for each way the package work can end without a package, each with a
 * status (0 when no HTTP answer applies), a code and a message for the page, and turns failures
 * and stored packages into the JSON the page receives. The helpers then_retry and once_freed end
 * the messages of failures that take `kept`, so the message says whether the partial file's bytes
 * survive for a later resume. failure_json copies the extra fields of a Failure only for the codes
 * that fill them, putting them inside or beside the error object by code.
 */
#include "package/outcome.hpp"

#include <cstdio>

namespace corvanta::package {

Failure io_failure(std::string message) { return {.status = 0, .code = "io_error", .message = std::move(message)}; }

Failure stalled_failure(uint64_t received, std::optional<uint64_t> expected) {
    // The expected size is appended only when known: received 500 with expected 1000 reads "… 500
    // 字节 / 1000", and with no expected it stops at "字节".
    std::string message = "下载停滞：已收到 " + std::to_string(received) + " 字节";
    if (expected) message += " / " + std::to_string(*expected);
    return {.status = 0, .code = "download_stalled", .message = std::move(message), .received = received,
            .expected = expected};
}

Failure interrupted_failure(uint64_t received, std::optional<uint64_t> expected) {
    std::string message = "连接反复中断：已收到 " + std::to_string(received) + " 字节";
    if (expected) message += " / " + std::to_string(*expected);
    // The fixed ending tells the user the partial file is kept and the next download continues
    // from it.
    message += "；已下载的部分已保留，再次下载会接着下载";
    return {.status = 0, .code = "download_interrupted", .message = std::move(message), .received = received,
            .expected = expected};
}

Failure mismatch_failure(uint64_t received, std::string sha256, std::string name) {
    // received, sha256 and name ride along so failure_json can put them at the top level of the
    // answer.
    return {.status = 0, .code = "package_sha256_mismatch", .message = "包体 sha256 与交付描述不一致，请重新下载",
            .received = received, .sha256 = std::move(sha256), .name = std::move(name)};
}

Failure cancelled_failure() { return {.status = 0, .code = "cancelled", .message = "下载已停止"}; }

Failure internal_failure(const std::string& what) {
    return {.status = 0, .code = "internal_error", .message = "内部错误：" + what};
}

Failure proxy_login_failure(const std::string& proxy) {
    // An empty proxy gets the generic wording. A named one gets its "host:port" and a trailing
    // space before the rest of the message.
    const std::string which = proxy.empty() ? "代理服务器" : "代理服务器 " + proxy + " ";
    return {.status = 407, .code = "proxy_auth_required",
            .message = which + "要求登录（HTTP 407），未能登录：请重试，并在弹出的代理登录框中输入该代理的用户名和密码"};
}

namespace {

// How a failure that leaves the partial file in place ends its message.
std::string then_retry(bool kept) { return kept ? "；已下载的部分已保留，请稍后重试" : "，请稍后重试"; }

// How a failure for want of disk space ends its message.
std::string once_freed(bool kept) {
    return kept ? "；已下载的部分已保留，腾出空间后再次下载会接着下载" : "，请腾出空间后再下载";
}

std::string mib(uint64_t bytes) {
    char text[32];
    // Bytes are shown in MiB with one decimal: 1572864 bytes gives "1.5 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

}  // namespace

Failure overrun_failure(int status, const std::string& beyond, bool kept) {
    return {.status = status, .code = "body_too_long",
            .message = "平台发来的数据多于" + beyond + "，多出的部分未写入" + then_retry(kept)};
}

Failure encoding_failure(int status, const std::string& encoding, bool kept) {
    return {.status = status, .code = "unexpected_encoding",
            .message = "平台发来的数据经过了压缩（Content-Encoding: " + encoding + "），不是数据包原样的字节，未写入" +
                       then_retry(kept)};
}

Failure not_package_failure(const std::string& what, bool looks_like_a_page, bool kept) {
    std::string message = "平台返回的不是数据包（HTTP 200 · " + what + "）";
    // Not a login-like page: a plain http_200 with the usual retry ending.
    if (!looks_like_a_page) return {.status = 200, .code = "http_200", .message = message + then_retry(kept)};
    // Waiting does not get past a login page: the user signs in to the network first.
    message += "，可能是代理或网络登录页";
    // `kept` changes only the joining clause here. There is no "retry later" ending, since the
    // user must sign in to the network first.
    message += kept ? "；已下载的部分已保留，" : "，";
    message += "请先登录网络（例如在浏览器中打开任一网页完成登录）后重试";
    return {.status = 200, .code = "http_200", .message = std::move(message)};
}

Failure bad_size_failure(int status, const std::string& said, bool kept) {
    return {.status = status, .code = "bad_size",
            .message = "平台返回的不是数据包（HTTP " + std::to_string(status) + " · " + said + "，不是数据包可能有的大小）" +
                       then_retry(kept)};
}

Failure changed_failure(int status, uint64_t was, uint64_t now) {
    // Takes no `kept`: the partial file is always gone for this code, and the message says so.
    return {.status = status, .code = "package_changed",
            .message = "平台上的数据包在下载途中变了（大小从 " + std::to_string(was) + " 字节变为 " +
                       std::to_string(now) + " 字节），已下载的部分已删除，请重新下载"};
}

Failure size_mismatch_failure(int status, uint64_t described, uint64_t served) {
    // The served size comes first in the message and the descriptor's size second, opposite to the
    // argument order.
    return {.status = status, .code = "package_size_mismatch",
            .message = "平台上的数据包为 " + std::to_string(served) + " 字节，与交付描述的 " +
                       std::to_string(described) + " 字节不一致，不是描述的那个包；已下载的部分已删除，请稍后重试"};
}

Failure disk_space_failure(const std::string& dir, uint64_t free, uint64_t reserve, bool kept) {
    // The reserve is shown in whole MiB by integer division, so a reserve of 1.5 MiB reads as 1
    // while the free space keeps its decimal.
    return {.status = 0, .code = "disk_space_low",
            .message = "磁盘空间不足：" + dir + " 所在的磁盘只剩 " + mib(free) + " 可用，下载停在了需留出的 " +
                       std::to_string(reserve / (1024 * 1024)) + " MiB 之前" + once_freed(kept)};
}

Failure disk_short_failure(const std::string& dir, uint64_t needed, uint64_t free, uint64_t reserve, bool kept) {
    return {.status = 0, .code = "disk_space_low",
            .message = "磁盘空间不足：需要 " + mib(needed) + "，" + dir + " 所在的磁盘只剩 " + mib(free) +
                       " 可用（需留出 " + std::to_string(reserve / (1024 * 1024)) + " MiB）" + once_freed(kept)};
}

Failure disk_full_failure(const std::string& dir, const std::string& reason, bool kept) {
    return {.status = 0, .code = "disk_space_low",
            .message = "磁盘空间不足：无法在 " + dir + " 写入更多数据（" + reason + "）" + once_freed(kept)};
}

nlohmann::json failure_json(const Failure& failure) {
    nlohmann::json error = {{"status", failure.status}, {"code", failure.code}, {"message", failure.message}};
    nlohmann::json answer = {{"ok", false}};
    // Only these two codes add received and expected inside the error object. received defaults to
    // 0, and an unknown expected size becomes JSON null.
    if (failure.code == "download_stalled" || failure.code == "download_interrupted") {
        error["received"] = failure.received.value_or(0);
        error["expected"] = failure.expected ? nlohmann::json(*failure.expected) : nlohmann::json(nullptr);
    } else if (failure.code == "package_sha256_mismatch") {
        // For a digest mismatch the fields sit beside "error" at the top level, not inside it.
        answer["received"] = failure.received.value_or(0);
        answer["sha256"] = failure.sha256;
        answer["name"] = failure.name;
    }
    answer["error"] = std::move(error);
    return answer;
}

nlohmann::json stored_json(const StoredPackage& stored) {
    // verified is always true, since a StoredPackage has been checked against its digest.
    return {{"ok", true},           {"path", stored.path},       {"dir", stored.dir},
            {"relativeDir", stored.relative_dir}, {"name", stored.name}, {"size", stored.size},
            {"sha256", stored.sha256}, {"verified", true},       {"resumed", stored.resumed},
            {"reused", stored.reused}};
}

}  // namespace corvanta::package
