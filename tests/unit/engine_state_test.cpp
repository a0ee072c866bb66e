/*
 * Covers the helpers behind the engine's start: choosing the data root and log path from the
 * environment, joining paths, repairing bad UTF-8, bounded decimal parsing, picking a free
 * loopback port and making the boot token. Environments come from fake_env, so the process
 * environment is never read. The boot token tests feed make_boot_token either its default random
 * source or a scripted RandomWords that returns fixed words and then fails, which pins down both
 * the symbol choice and the failure path.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/engine.hpp"
#include "test_support.hpp"
#include "util/text.hpp"
#include "util/thread.hpp"

namespace corvanta {
namespace {

using testing_support::fake_env;

TEST(DataRoot, FirstPresentSourceWins) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // The data root variable wins whenever it is present, even when empty, relative or not valid
    // UTF-8. Otherwise HOME gets .local/share plus the product folder, TMPDIR gets the folder
    // directly, and /tmp comes last. An empty HOME still counts as present and yields a relative
    // path, so TMPDIR is not consulted.
    const std::vector<Case> cases = {
        {{{"TRENQ_DATA_ROOT", "/srv/data"}, {"HOME", "/home/ada"}}, "/srv/data"},
        {{{"TRENQ_DATA_ROOT", ""}, {"HOME", "/home/ada"}}, ""},
        {{{"TRENQ_DATA_ROOT", "rel/dir"}}, "rel/dir"},
        {{{"TRENQ_DATA_ROOT", "/bytes\xff"}}, "/bytes\xff"},
        {{{"HOME", "/home/ada"}}, "/home/ada/.local/share/Corvanta"},
        {{{"HOME", "/home/ada/"}}, "/home/ada/.local/share/Corvanta"},
        {{{"HOME", ""}, {"TMPDIR", "/t"}}, ".local/share/Corvanta"},
        {{{"TMPDIR", "/var/tmp/u"}}, "/var/tmp/u/Corvanta"},
        {{{"TMPDIR", "/var/tmp/u/"}}, "/var/tmp/u/Corvanta"},
        {{}, "/tmp/Corvanta"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_data_root(fake_env(c.env)), c.expected);
}

TEST(DataRoot, LogPathJoinsTheDataRoot) {
    // The log path is logs/engine.log joined to the root. An empty root gives a relative path, and
    // a trailing slash is not doubled.
    EXPECT_EQ(engine_log_path(""), "logs/engine.log");
    EXPECT_EQ(engine_log_path("/d"), "/d/logs/engine.log");
    EXPECT_EQ(engine_log_path("/d/"), "/d/logs/engine.log");
    EXPECT_EQ(engine_log_path("rel"), "rel/logs/engine.log");
}

TEST(JoinPath, AddsOneSeparatorOnlyWhenNeeded) {
    struct Case {
        std::string base, relative, expected;
    };
    // Only an empty base skips the separator, and only an existing trailing slash suppresses it. A
    // doubled slash is kept, and an empty relative part still adds one.
    const std::vector<Case> cases = {
        {"", "b", "b"}, {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"/", "b", "/b"}, {"a//", "b", "a//b"}, {"a", "", "a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
}

TEST(LossyUtf8, ReplacesOnlyInvalidSequences) {
    struct Case {
        std::string bytes, expected;
    };
    // Each byte of a surrogate or overlong sequence becomes its own U+FFFD, so three bytes give
    // three replacement characters. The lone truncated lead byte gives one.
    const std::vector<Case> cases = {
        {"plain/path", "plain/path"},
        {"数据/日志", "数据/日志"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                      // truncated sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.expected);
}

// A thread whose body throws ends, and the process goes on.
TEST(Threads, ABodyThatThrowsEndsItsThreadNotTheProcess) {
    ::testing::internal::CaptureStderr();
    // The body's exception is caught inside the thread. The join still reports success, and
    // exactly one line with the exception's message goes to stderr.
    const Status joined = run_on_thread_and_join(
        256 * 1024, [] { throw std::runtime_error("no answer to read"); }, "start: ", "join: ");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(joined.ok());
    EXPECT_EQ(said, "[shell] a thread ended on an exception: no answer to read\n");
}

// Numbers a server sends are read with a check: digits only, all of them, within 64 bits.
TEST(ParseDecimal, TakesOnlyDigitsThatFitIn64Bits) {
    // The bound is exact: 2^64 - 1 parses and one more overflows to nullopt. Signs, spaces, hex
    // prefixes, trailing letters and the empty string are refused.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"8080", 8080},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"12345678901234567890123", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"12ab", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal(text), value) << text;
}

TEST(FreePort, IsAPortThatCanBeBoundOnLoopback) {
    auto port = pick_free_port();
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_GT(*port, 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(*port);
    // Binding the returned port succeeds only if the picker released it after choosing it; a port
    // still held would make bind fail.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

// The 62 symbols a boot token may use: ASCII upper case, lower case and digits.
bool in_alphabet(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(BootToken, Has43SymbolsOfTheAlphabetAndDiffersEachTime) {
    auto first = make_boot_token();
    auto second = make_boot_token();
    ASSERT_TRUE(first.ok() && second.ok());
    // The engine and the page rely on exactly 43 symbols: a literal, not the constant.
    EXPECT_EQ(first->size(), 43u);
    EXPECT_EQ(BOOT_TOKEN_LENGTH, 43u);
    EXPECT_NE(*first, *second);
}

// A scripted generator: yields the given words in order.
RandomWords scripted(std::vector<uint32_t> words) {
    // The vector and the read position live in a shared_ptr, so every copy of the returned
    // callable advances the same cursor. Once past the end, each call returns an error.
    auto state = std::make_shared<std::pair<std::vector<uint32_t>, size_t>>(std::move(words), 0);
    return [state]() -> Result<uint32_t> {
        if (state->second >= state->first.size()) return Error{"exhausted"};
        return state->first[state->second++];
    };
}

TEST(BootToken, TopSixBitsPickTheSymbolAndTheLastTwoIndicesAreDrawnAgain) {
    // Index 0 is 'A', 25 'Z', 26 'a', 52 '0', 61 '9'; indices 62 and 63
    // (top five bits all ones) are rejected and consume a word without a symbol.
    std::vector<uint32_t> words;
    std::string expected;
    const std::vector<std::pair<uint32_t, char>> picks = {
        {0u, 'A'}, {25u << 26, 'Z'}, {26u << 26, 'a'}, {(52u << 26) | 0x3FFFFFF, '0'}, {61u << 26, '9'}};
    // Each symbol costs three words. 0xF8000000 has top six bits 111110, index 62, and 0xFFFFFFFF
    // gives 63; both are drawn again before the pick. (52u << 26) | 0x3FFFFFF shows that the low
    // 26 bits are ignored.
    for (size_t i = 0; i < BOOT_TOKEN_LENGTH; ++i) {
        words.push_back(0xF8000000u);  // index 62: rejected
        words.push_back(0xFFFFFFFFu);  // index 63: rejected
        words.push_back(picks[i % picks.size()].first);
        expected += picks[i % picks.size()].second;
    }
    auto token = make_boot_token(scripted(words));
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(*token, expected);
}

TEST(BootToken, FailsWhenTheRandomSourceFails) {
    // Three words cannot yield 43 symbols, so the token must fail once the scripted source reports
    // exhausted instead of coming back shorter.
    auto token = make_boot_token(scripted({1, 2, 3}));
    EXPECT_FALSE(token.ok());
}

TEST(BootToken, EverySymbolIsReachableAndRoughlyEven) {
    // Every token has 43 symbols of the alphabet; over many tokens all 62
    // symbols appear, none far off 1/62.
    std::map<char, int> counts;
    const int tokens = 2000;
    for (int i = 0; i < tokens; ++i) {
        auto token = make_boot_token();
        ASSERT_TRUE(token.ok());
        ASSERT_EQ(token->size(), 43u) << *token;
        ASSERT_TRUE(std::all_of(token->begin(), token->end(), in_alphabet)) << *token;
        for (char c : *token) ++counts[c];
    }
    EXPECT_EQ(counts.size(), 62u);
    // 2000 tokens of 43 symbols over 62 symbols expect about 1387 of each; the 25% tolerance
    // allows roughly 1040 to 1734.
    const double expected = tokens * 43.0 / 62.0;
    for (auto [symbol, count] : counts) EXPECT_NEAR(count, expected, expected * 0.25) << symbol;
}

}  // namespace
}  // namespace corvanta
