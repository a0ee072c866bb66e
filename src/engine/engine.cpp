/*
 * Derives the engine's settings: its data root and log path from the environment, a loopback port
 * the kernel picks, and a boot token drawn from a buffered getrandom source. ENGINE_PGID starts at
 * 0, which means there is no group to signal.
 */
#include "engine/engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "identity.hpp"
#include "util/text.hpp"

namespace corvanta {

std::atomic<int32_t> ENGINE_PGID{0};

// An empty TRENQ_DATA_ROOT is returned as it is, and check_data_root then accepts it without
// touching the disk.
std::string resolve_data_root(const EnvLookup& env) {
    if (auto root = env("TRENQ_DATA_ROOT")) return *root;
    if (auto home = env("HOME")) {
        return join_path(join_path(*home, USER_DATA_DIR), PRODUCT_NAME);
    }
    return join_path(temp_dir(env), PRODUCT_NAME);
}

std::string engine_log_path(const std::string& data_root) {
    return join_path(data_root, "logs/engine.log");
}

Result<uint16_t> pick_free_port() {
    // errno is saved before close, which may overwrite it, so the text names the call that failed.
    auto fail = [](int fd) {
        int saved = errno;
        if (fd >= 0) close(fd);
        return Error{os_error_text(saved)};
    };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd);
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(fd);
    if (listen(fd, 128) != 0) return fail(fd);
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(fd);
    close(fd);
    return static_cast<uint16_t>(ntohs(addr.sin_port));
}

RandomWords os_random_words() {
    // 64 words per refill; the kernel's generator is keyed and re-keyed by the OS.
    struct Pool {
        std::array<uint32_t, 64> words{};
        size_t next = 64;
    };
    // The captured pointer shares one buffer and cursor among all copies of the returned function.
    // next starts at 64, so the first call fills the pool.
    auto pool = std::make_shared<Pool>();
    return [pool]() -> Result<uint32_t> {
        if (pool->next == pool->words.size()) {
            auto* bytes = reinterpret_cast<unsigned char*>(pool->words.data());
            size_t want = sizeof pool->words, got = 0;
            while (got < want) {
                // getrandom may return fewer bytes than asked or be interrupted, so this loops
                // until all 256 bytes are in. On any other error next stays 64, and the following
                // call refills from the start.
                ssize_t n = getrandom(bytes + got, want - got, 0);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return Error{"random source unavailable: " + os_error_text(errno)};
                }
                got += static_cast<size_t>(n);
            }
            pool->next = 0;
        }
        return pool->words[pool->next++];
    };
}

Result<std::string> make_boot_token(const RandomWords& source) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The top six bits index the alphabet; values whose top five bits are all
    // ones (index 62 or 63) are drawn again so that every symbol is equally likely.
    constexpr uint32_t reject_from = 0xF8000000u;
    std::string token;
    token.reserve(BOOT_TOKEN_LENGTH);
    while (token.size() < BOOT_TOKEN_LENGTH) {
        // A failing source ends the whole token, and no partial token is returned.
        auto word = source();
        if (!word) return Error{word.error()};
        if (*word >= reject_from) continue;
        // For example, 0x04000000 shifted right by 26 gives index 1, which is 'B'. With 62
        // symbols, 43 of them carry about 256 bits.
        token += alphabet[*word >> 26];
    }
    return token;
}

}  // namespace corvanta
