/*
 * Unit tests for the shell's command layer: the engine info object, package progress scripts
 * checked against a shared contract file, white-space trimming, the open_external command, figure
 * addresses, launcher exit reports, and the permission table with its glob patterns. Commands are
 * called directly through a built desktop::Invocation. The opener is a lambda that records each
 * address and finishes at once, so both the immediate reply and the later answer can be checked in
 * the same test. Address tables come from the support headers, so these tests judge the same cases
 * as the other tests that share them.
 */
#include <gtest/gtest.h>
#include <fstream>
#include <set>

#include "desktop/external_url.hpp"
#include "lib/commands.hpp"
#include "lib/package_commands.hpp"
#include "permissions.hpp"
#include "util/process.hpp"
#include "../support/url_cases.hpp"

namespace corvanta {
namespace {

using nlohmann::json;

// The whole dump is compared as text, so this fixes the key order as well as the values. The byte
// 0xff is not valid UTF-8 and comes out as the replacement character (EF BF BD), in dataRoot and
// in the log path built from it.
TEST(EngineInfo, HasTheEightKeysInByteOrderWithLossyPaths) {
    Engine engine;
    engine.token = "tok";
    engine.data_root = "/data\xff";
    engine.log_path = engine_log_path(engine.data_root);
    engine.port = 5320;
    EXPECT_EQ(engine_info(engine, "0.1.0").dump(),
              "{\"bootToken\":\"tok\",\"bundleId\":\"top.quillmoor.deskora\",\"dataRoot\":\"/data\xEF\xBF\xBD\","
              "\"engineLog\":\"/data\xEF\xBF\xBD/logs/engine.log\",\"platformBase\":\"https://platform.quillmoor.top/api\","
              "\"port\":5320,\"productName\":\"Corvanta\",\"version\":\"0.1.0\"}");
}

// The progress events of the package work are one contract with the page:
// tests/contracts/package-progress.json holds one event for each kind of work,
// which the shell must dispatch exactly so and the page's tests read.
TEST(PackageProgress, EveryKindOfWorkIsDispatchedAsThePageReadsIt) {
    // CONTRACTS_DIR is a string literal joined to the file name at compile time; a missing or
    // unreadable file gives parse empty input, which throws and fails the test.
    std::ifstream file(CONTRACTS_DIR "/package-progress.json");
    const json contract = json::parse(file);
    using package::Phase;
    const std::vector<std::pair<std::string, Phase>> kinds = {
        {"download", Phase::Download}, {"check", Phase::Check}, {"upload", Phase::Upload}, {"wait", Phase::Wait}};
    // The contract must list exactly these four kinds, so a kind added on either side fails here
    // before any event is compared.
    ASSERT_EQ(contract.size(), kinds.size()) << contract;
    const std::string head = "window.dispatchEvent(new CustomEvent('corvanta:package-progress', {detail: ";
    const std::string tail = "}));";
    for (const auto& [kind, phase] : kinds) {
        const json& event = contract.at(kind);
        // Each field is read from the contract's event, so the script is built from the same
        // values the page's tests expect.
        const package::PackageRef ref{.dataset_id = event["datasetId"], .package_id = event["packageId"]};
        // A null retryAt maps to nullopt, and any other value becomes the retry time.
        const package::Progress progress{
            .received = event["received"],
            .total = event["total"].get<uint64_t>(),
            .resumed = event["resumed"],
            .phase = phase,
            .retry_at = event["retryAt"].is_null() ? std::nullopt : std::optional<int64_t>(event["retryAt"])};
        const std::string script = package_progress_script(ref, progress);
        // The script must be exactly head, then JSON, then tail; the middle is compared as parsed
        // JSON, so spacing and key order inside it do not matter.
        ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
        // The length removes both the head and the tail; for example, a 100-byte script with a
        // 70-byte head and a 4-byte tail leaves 26 bytes of JSON.
        EXPECT_EQ(json::parse(script.substr(head.size(), script.size() - head.size() - tail.size())), event) << kind;
    }
}

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
    using desktop::trim_white_space;
    // Each character here must count as white space, including the multibyte Unicode spaces and
    // separators.
    const std::vector<std::string> spaces = {
        "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
        "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
        "\u202F", "\u205F", "\u3000"};
    for (const auto& space : spaces) {
        // The character stands once before and twice after the text; the space inside "x y" must
        // stay, so only the ends are trimmed.
        EXPECT_EQ(trim_white_space(space + "x y" + space + space), "x y") << json(space).dump();
        // A string made only of white space trims to empty.
        EXPECT_EQ(trim_white_space(space), "");
    }
    // Not white space: zero-width space, BOM, ideographic letters.
    EXPECT_EQ(trim_white_space("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
    // Multibyte letters at the edges must survive, so trimming must not cut into a UTF-8 sequence.
    EXPECT_EQ(trim_white_space(" 数据 "), "数据");
}

// Every call comes from the main window on a local page, so the permission checks are not what
// these tests exercise.
desktop::Invocation call_with(json args) {
    return desktop::Invocation{.window_label = "main", .local_page = true, .command = "open_external", .args = args};
}

// One open_external call whose opener ends with `opener_result`: the
// immediate reply, the addresses opened, and the answer sent later, if any.
struct ExternalCall {
    // Holds an empty JSON value until open_external returns its reply.
    desktop::CommandReply reply = json();
    std::vector<std::string> opened;
    std::optional<desktop::CommandReply> later;
};

// The stub opener records the address and calls done with opener_result right away; respond stores
// whatever answer arrives into out.later.
ExternalCall call_open_external(const json& args, Status opener_result = ok_status()) {
    ExternalCall out;
    desktop::Invocation call = call_with(args);
    call.respond = [&](desktop::CommandReply answer) { out.later = std::move(answer); };
    out.reply = open_external(call, [&](const std::string& url, std::function<void(Status)> done) {
        out.opened.push_back(url);
        done(opener_result);
    });
    return out;
}

// An accepted address is answered later with a null success, and the opener receives exactly the
// trimmed address. A refused one fails at once with the allowlist error, and the opener is never
// called.
TEST(OpenExternal, OpensOnlyAddressesOfThePlatformOrigin) {
    for (const auto& c : testing_support::opener_url_cases()) {
        ExternalCall result = call_open_external({{"url", c.url}});
        if (c.opened) {
            ASSERT_TRUE(desktop::is_answered_later(result.reply)) << json(c.url).dump();
            ASSERT_TRUE(result.later && result.later->ok()) << json(c.url).dump();
            EXPECT_EQ(**result.later, nullptr);
            EXPECT_EQ(result.opened, std::vector<std::string>{*c.opened});
        } else {
            ASSERT_FALSE(result.reply.ok()) << json(c.url).dump();
            EXPECT_EQ(result.reply.error(), "open_external: url not in allowlist");
            EXPECT_TRUE(result.opened.empty());
            EXPECT_FALSE(result.later.has_value());
        }
    }
}

// A development build talks to a stand-in platform on the loopback address:
// its top-up page opens, and nothing else of plain http does.
TEST(OpenExternal, ADevelopmentBuildOpensOnlyItsLoopbackPlatform) {
    // openable_url is given the address and the one origin allowed. "0/hub" turns the port into
    // 87960, and "@" makes the origin text into user info, so both are refused.
    const std::string stand_in = "http://127.0.0.1:8796";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {stand_in + "/hub?tab=points", stand_in + "/hub?tab=points"},
        {" " + stand_in + "/hub\n", stand_in + "/hub"},
        {"http://127.0.0.1:8797/hub", std::nullopt},
        {stand_in + "0/hub", std::nullopt},
        {stand_in + "@evil.example/hub", std::nullopt},
        {"https://127.0.0.1:8796/hub", std::nullopt},
        {stand_in + "/a\\b", std::nullopt},
    };
    for (const auto& [url, opened] : cases) EXPECT_EQ(desktop::openable_url(url, stand_in), opened) << url;
    for (const std::string origin : {"http://platform.quillmoor.top", "http://127.0.0.2:8796", "http://localhost:8796"})
        EXPECT_EQ(desktop::openable_url(origin + "/hub", origin), std::nullopt) << origin;
}

TEST(OpenExternal, BadArgumentsRunNothing) {
    struct Case {
        json args;
        std::string error;
    };
    // An array of arguments reports a missing field, just as an empty object does.
    const std::vector<Case> cases = {
        {json::object(), "invalid args `url` for command `open_external`: missing field `url`"},
        {{{"url", 3}}, "invalid args `url` for command `open_external`: invalid type: integer `3`, expected a string"},
        {{{"url", nullptr}}, "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
        {json::array(), "invalid args `url` for command `open_external`: missing field `url`"},
    };
    for (const auto& c : cases) {
        ExternalCall result = call_open_external(c.args);
        EXPECT_EQ(result.reply.error(), c.error);
        EXPECT_TRUE(result.opened.empty());
    }
}

TEST(OpenExternal, TheOpenersFailureIsTheAnswer) {
    // The opener's error text must reach the page unchanged as the later answer's error.
    const std::string failure = "Launcher \"/usr/bin/xdg-open\" \"https://platform.quillmoor.top/x\" failed with exit status: 3";
    ExternalCall result = call_open_external({{"url", "https://platform.quillmoor.top/x"}}, Status(Error{failure}));
    ASSERT_TRUE(result.later.has_value());
    EXPECT_EQ(result.later->error(), failure);
}

TEST(OpenFigure, ShowsOnlyTheFullFileOfAnArtifactAtOurEngineWithItsToken) {
    Engine engine;
    engine.port = 5320;
    engine.token = "Kq3vT9xWm2LpZr8NcYd4Hs7Gf1Jb6Ae0Uo5Ri2Ew9Ty";
    for (const auto& c : testing_support::figure_address_cases(engine.port, engine.token)) {
        // A shown address is returned unchanged, which the check inside the loop enforces.
        auto shown = engine_figure_address(c.url, engine);
        EXPECT_EQ(shown.has_value(), c.shown) << json(c.url).dump();
        if (shown) {
            EXPECT_EQ(*shown, c.url) << "what is checked is what is shown";
        }
    }
    // An engine without a token must not accept an address whose boot_token is empty.
    Engine tokenless;
    tokenless.port = 5320;
    EXPECT_FALSE(engine_figure_address("http://127.0.0.1:5320/local/projects/p/artifacts/a?variant=full&boot_token=",
                                       tokenless));
}

// An empty error means success. Otherwise it is the launcher's exit status or signal text, or the
// system's error text when the program cannot be started.
TEST(RunToCompletion, ReportsHowTheLauncherEnded) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases = {
        {"/bin/sh", {"-c", "exit 0"}, ""},
        {"/bin/sh", {"-c", "exit 3"}, "Launcher \"/bin/sh\" \"-c\" \"exit 3\" failed with exit status: 3"},
        {"/bin/sh", {"-c", "kill -9 $$"}, "Launcher \"/bin/sh\" \"-c\" \"kill -9 $$\" failed with signal: 9 (SIGKILL)"},
        {"/nonexistent/opener", {"x"}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto status = run_to_completion(c.program, c.args);
        EXPECT_EQ(status.ok() ? "" : status.error(), c.error);
    }
}

TEST(Permissions, GrantExactlyTheTableToBothWindowsOfOurOwnPagesAndTheFigureViewerAndPackagesToTheMainOne) {
    auto acl = app_acl();
    ASSERT_TRUE(acl.ok()) << acl.error();
    // The areas below add up to 100: eleven plugin areas with 95 between them, plus four commands
    // of our own with one each.
    EXPECT_EQ(acl->commands.size(), 100u);
    const std::set<std::string> main_only = {"open_figure", "package_copy", "package_download", "package_import"};
    std::map<std::string, int> per_area;
    for (const auto& [command, grant] : acl->commands) {
        // A command without '|' counts under its whole name, because find returns npos and substr
        // then keeps the entire string.
        ++per_area[command.substr(0, command.find('|'))];
        const auto windows = main_only.count(command) ? std::vector<std::string>{"main"}
                                                      : std::vector<std::string>{"main", "splash"};
        EXPECT_EQ(grant.windows, windows) << command;
        EXPECT_TRUE(grant.local_pages_only);
        // Only plugin:opener|open_url carries a scope; every other grant must have none.
        EXPECT_EQ(grant.scope.has_value(), command == "plugin:opener|open_url") << command;
    }
    EXPECT_EQ(per_area, (std::map<std::string, int>{{"plugin:app", 8}, {"plugin:event", 4}, {"plugin:image", 5},
                                                    {"plugin:menu", 22}, {"plugin:path", 8}, {"plugin:resources", 1},
                                                    {"plugin:tray", 12}, {"plugin:webview", 4}, {"plugin:window", 28},
                                                    {"plugin:dialog", 3}, {"plugin:opener", 1},
                                                    {"open_figure", 1}, {"package_copy", 1},
                                                    {"package_download", 1}, {"package_import", 1}}));
    ASSERT_EQ(acl->scopes.size(), 1u);
    // The four patterns admit the bare origin and the origin followed by '/', '?' or '#', so a
    // longer host such as ".evil" or "@evil" never matches.
    EXPECT_EQ(acl->scopes.at(1).allow,
              (std::vector<std::string>{"https://platform.quillmoor.top", "https://platform.quillmoor.top/*",
                                        "https://platform.quillmoor.top?*", "https://platform.quillmoor.top#*"}));
    EXPECT_TRUE(acl->scopes.at(1).deny.empty());
}

TEST(Permissions, RefuseOtherWindowsOtherPagesAndOtherCommands) {
    // Dereferenced without a check; the previous test asserts that app_acl succeeds.
    auto acl = *app_acl();
    struct Case {
        std::string command, label;
        bool local, granted;
    };
    // "mainx" shows that window labels must match exactly, not by prefix, and commands missing
    // from the table, such as set_size, are refused in every window.
    const std::vector<Case> cases = {
        {"plugin:window|inner_size", "main", true, true},   {"plugin:path|join", "splash", true, true},
        {"plugin:window|inner_size", "other", true, false}, {"plugin:window|inner_size", "main", false, false},
        {"plugin:window|set_size", "main", true, false},    {"plugin:dialog|confirm", "main", true, false},
        {"plugin:opener|open_path", "main", true, false},   {"plugin:window|inner_size", "mainx", true, false},
        {"open_figure", "main", true, true},                {"open_figure", "splash", true, false},
        {"open_figure", "viewer-1", true, false},           {"open_figure", "main", false, false},
        {"package_download", "main", true, true},           {"package_import", "splash", true, false},
        {"package_copy", "viewer-1", true, false},          {"package_copy", "main", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acl.grant_for(c.command, c.label, c.local) != nullptr, c.granted) << c.command << " " << c.label;
    EXPECT_EQ(not_allowed_text("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
}

TEST(Permissions, OpenerScopeAdmitsOnlyPagesUnderThePlatformOrigin) {
    auto acl = *app_acl();
    // The scope id is taken from the opener's grant rather than written out, so the test follows
    // whichever id the table assigns.
    const int scope = *acl.commands.at("plugin:opener|open_url").scope;
    struct Case {
        std::string url;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"https://platform.quillmoor.top/", true},           {"https://platform.quillmoor.top/hub?tab=1", true},
        {"https://platform.quillmoor.top", true},            {"https://platform.quillmoor.top?q=1", true},
        {"https://platform.quillmoor.top#top", true},        {"https://platform.quillmoor.top.evil/x", false},
        {"https://platform.quillmoor.top@evil.example/", false}, {"http://platform.quillmoor.top/x", false},
        {"http://127.0.0.1:5320/local/x", false},            {"mailto:someone@example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(acl.scope_admits(scope, c.url), c.admitted) << c.url;
}

// '*' matches any run, including an empty one. A pattern without '*' must equal the whole text,
// and "a*c" against "abcd" shows the match runs to the text's end.
TEST(Glob, StarMatchesAnyRun) {
    struct Case {
        std::string pattern, text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"a*", "a", true}, {"a*", "abc", true}, {"*c", "abc", true}, {"a*c", "abbbc", true},
        {"a*c", "abcd", false}, {"main", "main", true}, {"main", "mains", false}, {"*", "", true},
        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbY", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace corvanta
