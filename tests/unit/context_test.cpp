/*
 * Checks the generated application context, the fixed content security policy and the embedded web
 * assets. The Assets fixture takes a fresh embedded_assets() snapshot for each test and compares
 * it with the web build directory on disk. Each stored file must unpack to the same bytes as its
 * source and must be smaller in stored form. The script hash is recomputed here with OpenSSL
 * SHA-256 and base64 and must equal CSP_SCRIPT_HASH. serve_embedded is expected to add a
 * script-src carrying that hash only to the HTML page's response.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "assets.hpp"
#include "context.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

TEST(Policy, IsExactlyTheFiveDirectivesWithoutScriptSrc) {
    // The policy is compared as one exact string, so any reordering, extra space or added
    // directive fails. The separate find guards that the base policy never holds a script-src,
    // since serving the page appends one.
    EXPECT_EQ(app_csp(),
              "default-src 'self'; "
              "connect-src 'self' https://platform.quillmoor.top http://127.0.0.1:*; "
              "img-src 'self' data: blob: http://127.0.0.1:*; "
              "style-src 'self' 'unsafe-inline' https://fonts.quillmoor.top; "
              "font-src https://fontfiles.quillmoor.top data:");
    EXPECT_EQ(app_csp().find("script-src"), std::string::npos);
    EXPECT_EQ(platform_web_origin(), "https://platform.quillmoor.top");
}

TEST(Version, ParsesOnlyPlainSemanticVersions) {
    struct Case {
        std::string text;
        bool ok;
        std::string round_trip;
    };
    // Only three dotted decimal parts without leading zeros pass. A two-part text, pre-release or
    // build suffixes, a leading zero as in 01, letters, the empty string and a trailing dot are
    // all rejected.
    const std::vector<Case> cases = {
        {"0.1.0", true, "0.1.0"}, {"10.20.30", true, "10.20.30"}, {"0.1", false, ""},
        {"0.1.0-beta", false, ""}, {"0.1.0+build", false, ""},  {"01.1.0", false, ""},
        {"a.b.c", false, ""},     {"", false, ""},             {"0.1.0.", false, ""},
    };
    for (const auto& c : cases) {
        auto version = parse_semantic_version(c.text);
        EXPECT_EQ(version.ok(), c.ok) << c.text;
        // The round trip is checked only when both sides agree the text parsed, so a wrong ok() is
        // reported once above and a failed result is never dereferenced.
        if (c.ok && version.ok()) {
            EXPECT_EQ(version->text(), c.round_trip);
        }
    }
}

TEST(Context, CarriesTheIdentityAndTheIconInPlace) {
    auto context = generated_context(embedded_assets());
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->config.product_name, "Corvanta");
    EXPECT_EQ(context->config.version, "0.1.0");
    EXPECT_EQ(context->config.identifier, "top.quillmoor.deskora");
    EXPECT_EQ(context->config.csp, app_csp());
    EXPECT_EQ(context->package.version.text(), "0.1.0");
    EXPECT_EQ(context->package.package_name, "quillmoor-deskora-shell");
    EXPECT_EQ(context->package.authors, "");
    // Comparing data() pointers rather than contents requires the context to hold a view into the
    // embedded icon bytes instead of a buffer of its own.
    EXPECT_EQ(context->window_icon.data(), window_icon().data()) << "the stored icon is used where it lies, not copied";
}

TEST(WindowIcon, IsStoredCompressedAndUnpacksWhole) {
    // The 32 KiB bound is far below the unpacked size of 1,048,576 bytes, which is 512 by 512
    // pixels at four bytes each. Unpacking the first half of the stream must give nullopt rather
    // than a short image.
    EXPECT_LT(window_icon().size(), 32'768u) << "stored as a brotli stream, not as raw pixels";
    auto pixels = window_icon_pixels();
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels->size(), 1'048'576u);
    EXPECT_EQ(window_icon_pixels(window_icon().first(window_icon().size() / 2)), std::nullopt) << "a cut stream";
}

TEST(WindowIcon, IsOpaqueInsideAndTransparentInTheCorners) {
    const std::string icon = *window_icon_pixels();
    // Pixels are row-major RGBA, so the alpha byte of (x, y) sits at (y * WINDOW_ICON_SIZE + x) *
    // 4 + 3. For the centre (256, 256) with size 512 that is (131072 + 256) * 4 + 3 = 525,315.
    auto alpha = [&](int x, int y) { return static_cast<uint8_t>(icon[(y * WINDOW_ICON_SIZE + x) * 4 + 3]); };
    EXPECT_EQ(alpha(256, 256), 255);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(511, 511), 0);
}

using testing_support::read_file;

// Builds a CSP source expression from raw bytes. The 32-byte digest base64-encodes to 44
// characters, so with the sha256- prefix and both quotes the result has 53 characters, the length
// asserted below; the 64-byte buffer holds the 44 characters plus the terminator EVP_EncodeBlock
// writes.
std::string sha256_source(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'";
}

class Assets : public ::testing::Test {
protected:
    EmbeddedAssets assets = embedded_assets();
    const fs::path dist = WEB_DIST_DIR;

    // Returns the first stored key under the prefix that ends in the suffix, in whatever order
    // files() yields them, or an empty string when none does. Callers expecting one index script
    // or stylesheet rely on there being a single match.
    std::string key_with_suffix(std::string_view suffix, std::string_view prefix = "/assets/index-") const {
        for (const auto& [key, stored] : assets.files())
            if (key.starts_with(prefix) && key.ends_with(suffix)) return std::string(key);
        return {};
    }
};

TEST_F(Assets, HoldExactlyTheWebBuildAndUnpackByteForByte) {
    size_t files_in_build = 0;
    // Every regular file of the build must be stored under its path relative to the build root,
    // with a leading slash and forward slashes. It must unpack to identical bytes and be stored
    // smaller than it unpacks.
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files_in_build;
        const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        auto unpacked = assets.file(key);
        ASSERT_TRUE(unpacked.has_value()) << key;
        EXPECT_EQ(*unpacked, read_file(entry.path())) << key;
        EXPECT_LT(assets.stored(key).size(), unpacked->size()) << key;
    }
    EXPECT_GE(files_in_build, 4u) << "the page, its script and stylesheet, and the screens loaded on demand";
    // Every build file was found above, so equal counts mean the store holds no file beyond the
    // build.
    EXPECT_EQ(assets.files().size(), files_in_build);
}

TEST_F(Assets, ScreensBehindTheSignInAreAScriptThePageLoadsOnDemand) {
    const std::string html = *assets.file("/index.html");
    const std::string entry = *assets.file(key_with_suffix(".js"));
    const std::string screens = key_with_suffix(".js", "/assets/SignedInScreens-");
    ASSERT_FALSE(screens.empty());
    // The screens chunk must be absent from the page and referenced by the entry script only as a
    // relative ./ import of its bare file name, so it is fetched on demand.
    EXPECT_EQ(html.find(screens), std::string::npos) << "not named by the page";
    const std::string file_name = screens.substr(screens.rfind('/') + 1);
    EXPECT_NE(entry.find("./" + file_name), std::string::npos) << "imported by the page's script when needed";
}

TEST_F(Assets, PageShellNamesExactlyTheStoredScriptAndStylesheet) {
    const std::string html = *assets.file("/index.html");
    const std::string script = key_with_suffix(".js"), style = key_with_suffix(".css");
    ASSERT_TRUE(script.starts_with("/assets/index-"));
    ASSERT_TRUE(style.starts_with("/assets/index-"));
    EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"" + script + "\"></script>"), std::string::npos);
    EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"" + style + "\">"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    // The regex matches a <script opening tag that has no src attribute before its closing >. Any
    // inline script fails, while the module tag checked above passes.
    EXPECT_EQ(std::regex_search(html, std::regex("<script(?![^>]*\\ssrc=)")), false) << "no inline script";
}

TEST_F(Assets, ScriptHashIsTheSha256OfTheUnpackedScript) {
    const std::string script = *assets.file(key_with_suffix(".js"));
    EXPECT_EQ(CSP_SCRIPT_HASH, sha256_source(script));
    EXPECT_EQ(CSP_SCRIPT_HASH.size(), 53u);
    EXPECT_EQ(assets.hashes("/index.html"), std::vector<std::string>{std::string(CSP_SCRIPT_HASH)});
    EXPECT_EQ(assets.hashes(key_with_suffix(".css")), std::vector<std::string>{std::string(CSP_SCRIPT_HASH)});
}

TEST_F(Assets, ServedPageCarriesThePolicyWithTheScriptHash) {
    HttpResponse page = serve_embedded(assets, app_csp(), "/index.html");
    EXPECT_EQ(page.status, 200);
    ASSERT_NE(page.header("content-type"), nullptr);
    EXPECT_EQ(*page.header("content-type"), "text/html");
    const std::string* policy = page.header("content-security-policy");
    ASSERT_NE(policy, nullptr);
    // The served policy is the base policy followed by a script-src with 'self' first and then the
    // hash.
    EXPECT_EQ(*policy, app_csp() + "; script-src 'self' " + std::string(CSP_SCRIPT_HASH));
}

TEST_F(Assets, ScriptAndStylesheetAreServedWithoutAPolicyOfTheirOwn) {
    struct Case {
        std::string key, content_type;
    };
    for (const auto& c : {Case{key_with_suffix(".js"), "text/javascript"}, Case{key_with_suffix(".css"), "text/css"}}) {
        HttpResponse response = serve_embedded(assets, app_csp(), c.key);
        EXPECT_EQ(response.status, 200) << c.key;
        EXPECT_EQ(*response.header("content-type"), c.content_type);
        // A null header pointer means the header is absent, so script and stylesheet responses
        // carry no policy at all.
        EXPECT_EQ(response.header("content-security-policy"), nullptr) << c.key;
        EXPECT_EQ(response.body, *assets.file(c.key));
    }
}

TEST_F(Assets, UnknownPathsAreNotFound) {
    // Lookups are exact and case-sensitive. The root, a trailing slash, upper case and the empty
    // path all miss, and a 404 carries no policy either.
    for (std::string path : {"/", "/missing.js", "/index.html/", "/INDEX.HTML", ""}) {
        HttpResponse response = serve_embedded(assets, app_csp(), path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.header("content-security-policy"), nullptr);
    }
}

TEST(Brotli, DamagedStreamsUnpackToNothing) {
    auto stored = embedded_assets().stored("/index.html");
    ASSERT_FALSE(stored.empty());
    // Three damaged forms are tried: half the stream, the whole stream plus one trailing zero
    // byte, and four 0xff bytes. Each must give no value rather than partial output.
    EXPECT_FALSE(brotli_unpack(stored.first(stored.size() / 2)).has_value()) << "truncated";
    std::vector<uint8_t> trailing(stored.begin(), stored.end());
    trailing.push_back(0);
    EXPECT_FALSE(brotli_unpack(trailing).has_value()) << "bytes after the end of the stream";
    const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_unpack(junk).has_value());
}

TEST(Policy, HashesAreAddedToAScriptSrcAfterSelf) {
    // Hashes follow 'self' in the order given, joined by single spaces and placed after a '; '
    // separator.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'", {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
}

}  // namespace
}  // namespace corvanta
