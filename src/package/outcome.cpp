#include "package/outcome.hpp"

namespace corvanta::package {

Failure io_failure(std::string message) { return {.status = 0, .code = "io_error", .message = std::move(message)}; }

Failure stalled_failure(uint64_t received, std::optional<uint64_t> expected) {
    std::string message = "下载停滞：已收到 " + std::to_string(received) + " 字节";
    if (expected) message += " / " + std::to_string(*expected);
    return {.status = 0, .code = "download_stalled", .message = std::move(message), .received = received,
            .expected = expected};
}

Failure mismatch_failure(uint64_t received, std::string sha256, std::string name) {
    return {.status = 0, .code = "package_sha256_mismatch", .message = "包体 sha256 与交付描述不一致，请重新下载",
            .received = received, .sha256 = std::move(sha256), .name = std::move(name)};
}

Failure cancelled_failure() { return {.status = 0, .code = "cancelled", .message = "下载已停止"}; }

Failure proxy_login_failure() {
    return {.status = 407, .code = "proxy_auth_required",
            .message = "代理服务器要求登录（HTTP 407）：请在窗口弹出的代理登录框中输入用户名和密码后重试"};
}

nlohmann::json failure_json(const Failure& failure) {
    nlohmann::json error = {{"status", failure.status}, {"code", failure.code}, {"message", failure.message}};
    nlohmann::json answer = {{"ok", false}};
    if (failure.code == "download_stalled") {
        error["received"] = failure.received.value_or(0);
        error["expected"] = failure.expected ? nlohmann::json(*failure.expected) : nlohmann::json(nullptr);
    } else if (failure.code == "package_sha256_mismatch") {
        answer["received"] = failure.received.value_or(0);
        answer["sha256"] = failure.sha256;
        answer["name"] = failure.name;
    }
    answer["error"] = std::move(error);
    return answer;
}

nlohmann::json stored_json(const StoredPackage& stored) {
    return {{"ok", true},           {"path", stored.path},       {"dir", stored.dir},
            {"relativeDir", stored.relative_dir}, {"name", stored.name}, {"size", stored.size},
            {"sha256", stored.sha256}, {"verified", true},       {"resumed", stored.resumed},
            {"reused", stored.reused}};
}

}  // namespace corvanta::package
