// The shell's package download, import and copy, against a local server
// whose answers each test scripts: stalls, short bodies, servers that ignore
// Range, failures, and a fake engine that receives the import.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "package/download.hpp"
#include "package/engine_answer.hpp"
#include "package/files.hpp"
#include "package/location.hpp"
#include "package/service.hpp"
#include "package/sha256.hpp"
#include "package/upload.hpp"
#include "util/proxy.hpp"
#include "../support/http_test_server.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace package;
using testing_support::ContentPlan;
using testing_support::MiB;
using testing_support::PackageBytes;
using testing_support::Reply;
using testing_support::Request;
using testing_support::TestServer;

// While held, the calling thread (and the threads it starts) is refused what
// the files' modes and owners refuse an ordinary user: root's overrides are
// dropped from its effective capabilities (and raised again after), so that
// tests run as root see what users see.
class AsAnOrdinaryUser {
public:
    AsAnOrdinaryUser() {
        syscall(SYS_capget, &header_, held_);
        __user_cap_data_struct dropped[2] = {held_[0], held_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &header_, dropped);
    }
    ~AsAnOrdinaryUser() { syscall(SYS_capset, &header_, held_); }
    AsAnOrdinaryUser(const AsAnOrdinaryUser&) = delete;
    AsAnOrdinaryUser& operator=(const AsAnOrdinaryUser&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held_[2]{};
};

// A small file system of its own at `dir` (a tmpfs of `size`) while held:
// a disk that fills, or one that cannot be changed. Mounting needs root;
// `mounted()` says whether it was permitted.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, const std::string& size) : dir_(dir) {
        fs::create_directories(dir);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Nothing on it can be changed from now on.
    bool make_read_only() const { return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    // More room, what it holds kept.
    bool grow_to(const std::string& size) const {
        return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }

private:
    fs::path dir_;
    bool mounted_ = false;
};

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// ---- names and places -------------------------------------------------------

TEST(PackageNames, SegmentsMadeFromIdsAreSafeAndStayDistinct) {
    struct Case {
        std::string id, segment;
    };
    const std::vector<Case> cases = {
        {"prj_a1b2c3d4", "prj_a1b2c3d4"},
        {"", "_"},
        {".", "%2E"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"../../etc", "%2E.%2F..%2Fetc"},
        {"a\\b", "a%5Cb"},
        {"50%", "50%25"},
        {"line\nbreak\t\x7f", "line%0Abreak%09%7F"},
        {"数据包 v1.zip", "数据包 v1.zip"},
        {"bad\xff", "bad%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_segment(c.id), c.segment) << c.id;
    EXPECT_NE(safe_segment("a/b"), safe_segment("a_b"));
}

TEST(PackageNames, SegmentsCutToFitKeepADigestOfTheWholeIdAndTheirExtension) {
    // Cut at a whole character or escape to at most 200 bytes, then "%~" (never
    // part of an uncut segment) and the first 16 digits of the id's SHA-256.
    const auto digest = [](const std::string& id) { return "%~" + testing_support::sha256_hex(id).substr(0, 16); };
    std::string han;
    for (int i = 0; i < 70; ++i) han += "数";
    const std::string a = std::string(200, 'x') + "A", b = std::string(200, 'x') + "B";
    const std::string named = std::string(300, 'n') + ".zip";
    struct Case {
        std::string id, segment;
    };
    const std::vector<Case> cases = {
        {std::string(200, 'x'), std::string(200, 'x')},
        {a, std::string(182, 'x') + digest(a)},
        {b, std::string(182, 'x') + digest(b)},
        {named, std::string(178, 'n') + digest(named) + ".zip"},
        {han, han.substr(0, 60 * 3) + digest(han)},
        {std::string(70, '/'), [&] {
             std::string escapes;
             for (int i = 0; i < 60; ++i) escapes += "%2F";
             return escapes + digest(std::string(70, '/'));
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_segment(c.id), c.segment) << c.id.size() << " bytes";
        EXPECT_LE(safe_segment(c.id).size(), 200u);
    }

    // Packages whose ids differ only after their first 200 bytes keep a folder and a file each.
    const PackageRef first{.project_id = "p", .dataset_id = "ds", .package_id = a, .sha256 = "ab"};
    const PackageRef second{.project_id = "p", .dataset_id = "ds", .package_id = b, .sha256 = "ab"};
    EXPECT_NE(package_location("/data", first).dir, package_location("/data", second).dir);
    EXPECT_NE(safe_segment(fallback_file_name(first)), safe_segment(fallback_file_name(second)));
    EXPECT_TRUE(safe_segment(fallback_file_name(first)).ends_with(".zip"));
}

TEST(PackageNames, AbbreviatedHashKeepsShortTextAndCutsLongOnes) {
    EXPECT_EQ(abbreviated_hash("0123456789abcdefghij"), "0123456789abcdefghij");
    const std::string hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(abbreviated_hash(hash), "e3b0c44298…7852b855");
    EXPECT_EQ(abbreviated_hash(""), "");
}

TEST(PackageNames, FileNameFromContentDisposition) {
    struct Case {
        std::optional<std::string> header;
        std::string name;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "fallback.zip"},
        {"attachment", "fallback.zip"},
        {"attachment; filename=\"plain.zip\"", "plain.zip"},
        {"attachment; filename=bare.zip; size=3", "bare.zip"},
        {"attachment; filename=\"plain.zip\"; filename*=UTF-8''%E6%95%B0%E6%8D%AE.zip", "数据.zip"},
        {"attachment; FILENAME*=utf-8''a%20b.zip", "a b.zip"},
        {"attachment; filename*=UTF-8''%E6%95%ZZ.zip; filename=\"plain.zip\"", "plain.zip"},
        {"attachment; filename*=UTF-8''%FF.zip", "fallback.zip"},
        {"attachment; filename=\"  \"", "fallback.zip"},
        {"attachment; filename*=ISO-8859-1''a.zip; filename*=UTF-8''b.zip", "b.zip"},
        {"attachment; filename = \"spaced.zip\"", "spaced.zip"},
        {"attachment; filename *= \"spaced.zip\"", "fallback.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_name_from_disposition(c.header, "fallback.zip"), c.name) << *c.header;
}

TEST(PackageNames, TheContentAddressEncodesTheDatasetId) {
    EXPECT_EQ(content_url("https://p.example/api", "ds_1"), "https://p.example/api/research/datasets/ds_1/download/content");
    EXPECT_EQ(content_url("https://p.example/api", "a/b?c d"),
              "https://p.example/api/research/datasets/a%2Fb%3Fc%20d/download/content");
}

TEST(PackageNames, HostileIdsStayInsideTheDataRoot) {
    const std::string root = "/data/root";
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"../../../etc", "../passwd"}, {"..", ".."}, {"/abs", "/x"}, {"a\n/..", ""}, {"", "."}};
    for (const auto& [project, package_id] : ids) {
        PackageRef ref{.project_id = project, .dataset_id = "ds", .package_id = package_id, .sha256 = "ab"};
        const PackageLocation where = package_location(root, ref);
        const fs::path dir = fs::path(where.dir).lexically_normal();
        EXPECT_EQ(dir.parent_path().parent_path().parent_path(), fs::path("/data/root/projects")) << project;
        EXPECT_EQ(dir.parent_path().filename(), "datasets") << project;
        EXPECT_EQ(where.dir, dir.string()) << project;
        EXPECT_TRUE(where.relative_dir.starts_with("projects/") && where.relative_dir.ends_with("/"));
    }
    PackageRef without_package{.project_id = "p", .dataset_id = "ds",
                               .sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
    EXPECT_EQ(package_location(root, without_package).relative_dir, "projects/p/datasets/e3b0c44298…7852b855/");
}

// ---- the download -----------------------------------------------------------

TEST(PackageDownload, RangesOf8MiBAStallOf20SecondsNineAttemptsAndWaitsFrom1To30Seconds) {
    const FetchLimits limits;
    EXPECT_EQ(limits.range_bytes, 8u * 1024 * 1024);
    EXPECT_EQ(limits.stall, std::chrono::milliseconds(20'000));
    EXPECT_EQ(limits.attempts, 9);
    EXPECT_EQ(limits.first_wait, std::chrono::milliseconds(1'000));
    EXPECT_EQ(limits.longest_wait, std::chrono::milliseconds(30'000));
    EXPECT_EQ(limits.disk_reserve, 64u * 1024 * 1024);
}

TEST(PackageImport, TheEngineHas300SecondsToAnswerAndSendingStallsAfter60SecondsOfSilence) {
    EXPECT_EQ(ENGINE_IMPORT_TIMEOUT, std::chrono::seconds(300));
    EXPECT_EQ(FetchLimits{}.engine_stall, std::chrono::seconds(60));
}

// A data root of its own, a package on a scripted server, and a download of it.
class PackageDownloads : public ::testing::Test {
protected:
    static constexpr auto STALL = std::chrono::milliseconds(250);
    // The waits between attempts that bring nothing, shortened.
    static constexpr auto FIRST_WAIT = std::chrono::milliseconds(20);
    static constexpr auto LONGEST_WAIT = std::chrono::milliseconds(80);

    void SetUp() override {
        char dir[] = "/tmp/corvanta-package-XXXXXX";
        root_ = mkdtemp(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // The content route answers its n-th request as the n-th plan says
    // (afterwards as the last plan says, or plainly without plans).
    void plan(std::vector<ContentPlan> plans) {
        std::lock_guard hold(plans_lock_);
        plans_ = std::move(plans);
        answered_ = 0;
    }

    PackageRef ref(std::string project = "prj_test0001", std::string package_id = "pkg_1") const {
        return {.project_id = std::move(project), .dataset_id = "ds_1", .package_id = std::move(package_id),
                .sha256 = sha_, .size = bytes_.size(), .token = "tok-secret"};
    }

    DownloadJob job(const PackageRef& r) const {
        return {.url = content_url(server_.origin() + "/api", r.dataset_id), .token = r.token, .sha256 = r.sha256,
                .size = r.size, .location = package_location(root_, r), .fallback_name = fallback_file_name(r),
                .limits = {.stall = STALL, .first_wait = FIRST_WAIT, .longest_wait = LONGEST_WAIT}};
    }

    Outcome<StoredPackage> download(const DownloadJob& j, GCancellable* cancel = nullptr) {
        return download_package(j, [this](const Progress& p) {
            std::lock_guard hold(progress_lock_);
            progress_.push_back(p);
        }, cancel);
    }

    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> ranges;
        for (const auto& request : server_.requests())
            if (request.target.ends_with("/download/content")) ranges.push_back(request.header("range"));
        return ranges;
    }

    std::vector<std::string> files_in(const std::string& dir) const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string partial_of(const PackageRef& r) const { return partial_path(package_location(root_, r).dir, r.sha256); }

    // A partial file holding the package's first `count` bytes, as a run stopped there left it.
    void leave_partial(const PackageRef& r, uint64_t count) const {
        fs::create_directories(package_location(root_, r).dir);
        std::ofstream(partial_of(r), std::ios::binary) << bytes_.slice(0, count);
    }

    // The size of the file at `path`; 0 when there is none.
    static uint64_t bytes_in(const std::string& path) {
        std::error_code missing;
        const uint64_t bytes = fs::file_size(path, missing);
        return missing ? 0 : bytes;
    }

    // Whether `path` holds exactly the package's first `count` bytes.
    bool holds_package_start(const std::string& path, uint64_t count) const {
        std::error_code missing;
        return fs::file_size(path, missing) == count &&
               testing_support::sha256_hex(testing_support::read_file(path)) ==
                   testing_support::sha256_hex(bytes_.slice(0, count));
    }

    std::string range(uint64_t first, uint64_t last) const {
        return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    }

    void expect_stored(const Outcome<StoredPackage>& outcome, const PackageRef& r) const {
        ASSERT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
        EXPECT_EQ(outcome->sha256, sha_);
        EXPECT_EQ(outcome->size, bytes_.size());
        EXPECT_EQ(testing_support::sha256_hex(testing_support::read_file(outcome->path)), sha_);
        EXPECT_EQ(fs::file_size(outcome->path), bytes_.size());
        EXPECT_EQ(outcome->dir, package_location(root_, r).dir);
        EXPECT_EQ(files_in(outcome->dir), std::vector<std::string>{outcome->name}) << "no partial file is left";
    }

    std::string root_;
    const PackageBytes bytes_{20 * MiB + 5};
    const std::string sha_ = bytes_.sha256();
    std::mutex plans_lock_;
    std::vector<ContentPlan> plans_;
    size_t answered_ = 0;
    std::mutex progress_lock_;
    std::vector<Progress> progress_;
    // The content route's answer as planned.
    void serve_planned(const Request& request, Reply& reply) {
        if (!request.target.ends_with("/download/content")) return (void)reply.send_answer(404, "");
        ContentPlan chosen;
        {
            std::lock_guard hold(plans_lock_);
            if (!plans_.empty()) chosen = plans_[std::min(answered_, plans_.size() - 1)];
            ++answered_;
        }
        serve_package(request, reply, bytes_, chosen);
    }
    TestServer server_{[this](const Request& request, Reply& reply) { serve_planned(request, reply); }};
};

TEST_F(PackageDownloads, AsksFor8MiBRangesInOrderAndStoresTheFileReadOnly) {
    plan({{.disposition = "attachment; filename=\"plain.zip\"; filename*=UTF-8''%E6%95%B0%E6%8D%AE%E5%8C%85.zip"}});
    const PackageRef r = ref();
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    EXPECT_EQ(ranges_asked(), (std::vector<std::string>{range(0, 8 * MiB - 1), range(8 * MiB, 16 * MiB - 1),
                                                          range(16 * MiB, 20 * MiB + 4)}));
    for (const auto& request : server_.requests()) EXPECT_EQ(request.header("authorization"), "Bearer tok-secret");
    EXPECT_EQ(outcome->name, "数据包.zip");
    EXPECT_EQ(outcome->relative_dir, "projects/prj_test0001/datasets/pkg_1/");
    EXPECT_EQ(outcome->resumed, 0);
    EXPECT_FALSE(outcome->reused);
    EXPECT_EQ(fs::status(outcome->path).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    EXPECT_EQ(fs::status(outcome->path).permissions() & fs::perms::others_read, fs::perms::others_read);
    // Progress grows to the whole package, the last report being the end.
    ASSERT_FALSE(progress_.empty());
    for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i].received, progress_[i - 1].received);
    EXPECT_EQ(progress_.back().received, bytes_.size());
    EXPECT_EQ(progress_.back().total, bytes_.size());
    // The token is in no file under the data root.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(testing_support::read_file(entry.path()).find("tok-secret"), std::string::npos);
        }
    }
}

// An institution's proxy that asks for a login gets the one the proxy's
// address in the settings names, and the tunnel still leads to the platform.
TEST_F(PackageDownloads, AProxyThatAsksForALoginGetsTheOneItsSettingsNameAndTunnelsToThePlatform) {
    TestServer proxy{[](const Request& request, Reply& reply) {
        if (request.header("proxy-authorization").empty())
            reply.send_answer(407, "", {{"Proxy-Authenticate", "Basic realm=\"institution\""}});
        else
            reply.send_answer(502, "");
    }};
    const std::string address = "http://us%40er:se%3Acret@127.0.0.1:" + std::to_string(proxy.port());
    setenv("https_proxy", address.c_str(), 1);
    setenv("no_proxy", "", 1);
    DownloadJob through = job(ref());
    through.url = content_url("https://platform.test/api", "ds_1");
    EXPECT_FALSE(download(through).ok());
    unsetenv("https_proxy");
    unsetenv("no_proxy");

    const auto asked = proxy.requests();
    ASSERT_GE(asked.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(asked[i].method, "CONNECT");
        EXPECT_EQ(asked[i].target, "platform.test:443");
    }
    EXPECT_EQ(asked[0].header("proxy-authorization"), "");
    EXPECT_EQ(asked[1].header("proxy-authorization"), "Basic dXNAZXI6c2U6Y3JldA==");  // us@er:se:cret
}

// A proxy that refuses a login is never given it again, not even by the
// download tried anew; a 407 for which the shell has no login left is the
// proxy's refusal, and the failure says so rather than blaming the platform.
TEST_F(PackageDownloads, AProxyThatRefusesALoginNeverGetsItAgainAndItsRefusalIsNamedAsTheProxys) {
    struct Case {
        std::string name;
        std::string login;          // in the proxy's address
        std::string authorization;  // the header that login makes; "" for none
    };
    const std::vector<Case> cases = {
        {"a login the proxy refuses", "us:wrong@", "Basic dXM6d3Jvbmc="},
        {"no login at all", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer proxy{[](const Request&, Reply& reply) {
            reply.send_answer(407, "", {{"Proxy-Authenticate", "Basic realm=\"institution\""}});
        }};
        const nlohmann::json refusal = {
            {"ok", false},
            {"error", {{"status", 407}, {"code", "proxy_auth_required"},
                       {"message", "代理服务器 127.0.0.1:" + std::to_string(proxy.port()) +
                                       " 要求登录（HTTP 407），未能登录：请重试，并在弹出的代理登录框中输入该代理的用户名和密码"}}}};
        setenv("https_proxy", ("http://" + c.login + "127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        setenv("no_proxy", "", 1);
        DownloadJob through = job(ref());
        through.url = content_url("https://platform.test/api", "ds_1");
        // The download, then the user's retry.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto outcome = download(through);
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(failure_json(outcome.failure()), refusal);
        }
        unsetenv("https_proxy");
        unsetenv("no_proxy");

        // Each attempt asked once without a login; the login went once in all.
        const auto asked = proxy.requests();
        EXPECT_EQ(asked.size(), c.authorization.empty() ? 2u : 3u);
        size_t with_login = 0;
        for (const auto& request : asked) {
            EXPECT_EQ(request.method + " " + request.target, "CONNECT platform.test:443");
            const std::string given = request.header("proxy-authorization");
            EXPECT_TRUE(given.empty() || given == c.authorization) << given;
            with_login += !given.empty();
        }
        EXPECT_EQ(with_login, c.authorization.empty() ? 0u : 1u);
    }
}

// A proxy that asks the download for a login when the shell has none left:
// the user is asked (once per challenge, from another thread, as the
// windows' dialog answers), with the proxy's realm, and the download goes on
// with what is typed; a login the proxy refuses makes it ask again, naming
// the refused login's user, and a cancel ends the download with the proxy's
// refusal, naming the proxy.
TEST_F(PackageDownloads, AProxyWithNoLoginLeftAsksTheUserAndTheDownloadGoesOnWithWhatIsTyped) {
    const ProxyLogin right{"us", "right"}, wrong{"us", "wrong"};
    struct Case {
        std::string name;
        std::vector<std::optional<ProxyLogin>> typed;  // the user's answer to each ask
        std::vector<std::string> given;                // the Proxy-Authorization of each CONNECT
        std::string code;
        std::vector<std::string> refused;  // the refused login's user each ask names, "" for none
    };
    const std::vector<Case> cases = {
        {"the right login", {right}, {"", "Basic dXM6cmlnaHQ="}, "http_403", {""}},
        {"a wrong login, then the right one", {wrong, right}, {"", "Basic dXM6d3Jvbmc=", "Basic dXM6cmlnaHQ="}, "http_403",
         {"", "us"}},
        {"cancelled", {std::nullopt}, {""}, "proxy_auth_required", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Past the login the proxy forbids the tunnel: the platform is not reached here.
        TestServer proxy{[](const Request& request, Reply& reply) {
            if (request.header("proxy-authorization") == "Basic dXM6cmlnaHQ=") return (void)reply.send_answer(403, "");
            reply.send_answer(407, "", {{"Proxy-Authenticate", "Basic realm=\"institution\""}});
        }};
        std::vector<std::string> asked, realms, refused;
        set_proxy_login_asker([&](const ProxyLoginQuestion& question, ProxyLoginAnswer answer) {
            const auto login = c.typed.at(std::min(asked.size(), c.typed.size() - 1));
            asked.push_back(question.host + ":" + std::to_string(question.port));
            realms.push_back(question.realm);
            refused.push_back(question.refused_user.value_or(""));
            std::thread([answer, login] { answer(login); }).detach();
        });
        setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        setenv("no_proxy", "", 1);
        DownloadJob through = job(ref());
        through.url = content_url("https://platform.test/api", "ds_1");
        const auto outcome = download(through);
        unsetenv("https_proxy");
        unsetenv("no_proxy");
        set_proxy_login_asker(nullptr);

        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().code, c.code) << outcome.failure().message;
        const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
        EXPECT_EQ(asked, std::vector<std::string>(c.typed.size(), address));
        EXPECT_EQ(realms, std::vector<std::string>(c.typed.size(), "institution"));
        EXPECT_EQ(refused, c.refused);
        std::vector<std::string> given;
        for (const auto& request : proxy.requests()) given.push_back(request.header("proxy-authorization"));
        EXPECT_EQ(given, c.given);
        if (c.code == "proxy_auth_required") {
            EXPECT_EQ(outcome.failure().status, 407);
            EXPECT_NE(outcome.failure().message.find("代理服务器 " + address + " 要求登录"), std::string::npos)
                << outcome.failure().message;
        }
    }
}

TEST_F(PackageDownloads, WithoutATokenNoAuthorizationIsSentAndTheNameFallsBack) {
    PackageRef r = ref();
    r.token.reset();
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    for (const auto& request : server_.requests()) EXPECT_EQ(request.headers.count("authorization"), 0u);
    EXPECT_EQ(outcome->name, "pkg_1.zip");
}

TEST_F(PackageDownloads, AStallOrAShortBodyResumesWithARangeFromTheByteReached) {
    for (auto then : {ContentPlan::Then::Stall, ContentPlan::Then::Close}) {
        SCOPED_TRACE(then == ContentPlan::Then::Stall ? "stall" : "short body");
        server_.clear_requests();
        plan({{.cut_after = 3 * MiB + 11, .then = then}, {}});
        const PackageRef r = ref(then == ContentPlan::Then::Stall ? "prj_stall" : "prj_short");
        const auto outcome = download(job(r));
        expect_stored(outcome, r);
        EXPECT_EQ(outcome->resumed, 1);
        const auto ranges = ranges_asked();
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], range(0, 8 * MiB - 1));
        EXPECT_EQ(ranges[1], range(3 * MiB + 11, 8 * MiB - 1));
        EXPECT_EQ(ranges.size(), 4u);
    }
}

TEST_F(PackageDownloads, AServerThatIgnoresRangeIsReadFromItsFirstByte) {
    struct Case {
        std::string name;
        std::vector<ContentPlan> plans;
        size_t requests;
        int resumed;
        bool unsized = false;  // neither the descriptor nor the answer gives the size
    };
    const ContentPlan unsized_whole{.ignore_range = true, .no_length = true};
    ContentPlan unsized_stalled = unsized_whole;
    unsized_stalled.cut_after = 5 * MiB;
    const std::vector<Case> cases = {
        {"whole file at once", {{.ignore_range = true}}, 1, 0},
        {"stalled, then whole again", {{.ignore_range = true, .cut_after = 5 * MiB}, {.ignore_range = true}}, 2, 1},
        {"ranged, then whole", {{.cut_after = 2 * MiB}, {.ignore_range = true}}, 2, 1},
        {"of no size, whole at once", {unsized_whole}, 1, 0, true},
        {"of no size, stalled, then whole again", {unsized_stalled, unsized_whole}, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        progress_.clear();
        plan(c.plans);
        PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        if (c.unsized) r.size = 0;
        const auto outcome = download(job(r));
        expect_stored(outcome, r);
        EXPECT_EQ(ranges_asked().size(), c.requests);
        EXPECT_EQ(outcome->resumed, c.resumed);
    }
}

TEST_F(PackageDownloads, NetworkFailuresAreTriedAgainUpToNineAttemptsInARow) {
    ContentPlan refused{.no_answer = true};
    plan({refused, refused, {}});
    const PackageRef r = ref();
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    EXPECT_EQ(outcome->resumed, 0);
    EXPECT_EQ(ranges_asked().size(), 5u);

    server_.clear_requests();
    plan({refused});
    const auto failed = download(job(ref("prj_refused")));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().code, "network_error");
    EXPECT_EQ(failed.failure().status, 0);
    EXPECT_TRUE(failed.failure().message.starts_with("取包失败：")) << failed.failure().message;
    EXPECT_EQ(ranges_asked().size(), 9u);

    // Nine attempts in a row: four refusals before each of three ranges are twelve in all.
    server_.clear_requests();
    std::vector<ContentPlan> flaky;
    for (int piece = 0; piece < 3; ++piece) {
        flaky.insert(flaky.end(), 4, refused);
        flaky.push_back({});
    }
    plan(flaky);
    const PackageRef through_flaky = ref("prj_flaky");
    expect_stored(download(job(through_flaky)), through_flaky);
    EXPECT_EQ(ranges_asked().size(), 15u);
}

// An attempt that brings nothing is tried again after a wait, twice as long
// each time up to the longest, and the progress says when the next try starts.
TEST_F(PackageDownloads, AttemptsThatBringNothingWaitLongerEachTimeAndSayWhenTheNextStarts) {
    using namespace std::chrono;
    using namespace std::chrono_literals;
    std::mutex asked_lock;
    std::vector<steady_clock::time_point> asked;
    server_.set_handler([&](const Request& request, Reply& reply) {
        {
            std::lock_guard hold(asked_lock);
            asked.push_back(steady_clock::now());
        }
        serve_planned(request, reply);
    });
    const ContentPlan refused{.no_answer = true};
    plan({refused, refused, refused, refused, {}});
    DownloadJob waiting = job(ref());
    waiting.limits.first_wait = 100ms;
    waiting.limits.longest_wait = 300ms;
    struct Heard {
        Progress progress;
        int64_t at;  // ms since the epoch
    };
    std::vector<Heard> heard;
    const auto outcome = download_package(waiting, [&](const Progress& p) {
        heard.push_back({p, g_get_real_time() / 1000});
    }, nullptr);
    expect_stored(outcome, ref());

    std::vector<int64_t> announced;  // the wait each report announced, in ms
    for (size_t i = 0; i < heard.size(); ++i) {
        const Progress& p = heard[i].progress;
        if (p.phase != Phase::Wait) {
            EXPECT_FALSE(p.retry_at.has_value()) << i;
            continue;
        }
        ASSERT_TRUE(p.retry_at.has_value()) << i;
        announced.push_back(*p.retry_at - heard[i].at);
        EXPECT_EQ(p.received, 0u);
        EXPECT_EQ(p.total, bytes_.size());
        // The next report, once the attempt starts, is no longer a wait.
        ASSERT_LT(i + 1, heard.size());
        EXPECT_EQ(heard[i + 1].progress.phase, Phase::Download) << i;
    }
    const std::vector<int64_t> waits = {100, 200, 300, 300};
    ASSERT_EQ(announced.size(), waits.size());
    for (size_t i = 0; i < waits.size(); ++i) {
        EXPECT_LE(announced[i], waits[i]) << i;
        EXPECT_GT(announced[i], waits[i] - 50) << i;
    }
    // And each attempt came no sooner than its wait.
    std::lock_guard hold(asked_lock);
    ASSERT_EQ(asked.size(), 7u);
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_GE(duration_cast<milliseconds>(asked[i + 1] - asked[i]).count(), waits[i]) << i;
}

// The platform cannot be reached for 2 s after the second range (the
// connection drops, every new one is refused): the download waits, tries
// again, and completes.
TEST_F(PackageDownloads, ThePlatformUnreachableForTwoSecondsIsRiddenOut) {
    using namespace std::chrono_literals;
    std::atomic<bool> gone = false;
    server_.set_handler([&](const Request& request, Reply& reply) {
        if (request.header("range") == range(16 * MiB, 20 * MiB + 4) && !gone.exchange(true)) {
            server_.stop_listening();
            return reply.close();
        }
        serve_planned(request, reply);
    });
    DownloadJob waiting = job(ref());
    waiting.limits.first_wait = 100ms;
    waiting.limits.longest_wait = 1s;
    const auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return download(waiting); });
    ASSERT_TRUE(testing_support::wait_until([&] { return gone.load(); }));
    std::this_thread::sleep_for(2s);
    server_.listen_again();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    const auto outcome = running.get();
    expect_stored(outcome, ref());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(ranges_asked(), (std::vector<std::string>{range(0, 8 * MiB - 1), range(8 * MiB, 16 * MiB - 1),
                                                          range(16 * MiB, 20 * MiB + 4), range(16 * MiB, 20 * MiB + 4)}));
    // The wait was said, with the bytes kept and when the next attempt starts.
    std::lock_guard hold(progress_lock_);
    const auto waited = std::find_if(progress_.begin(), progress_.end(), [](const Progress& p) {
        return p.phase == Phase::Wait;
    });
    ASSERT_NE(waited, progress_.end());
    EXPECT_EQ(waited->received, 16 * MiB);
    EXPECT_TRUE(waited->retry_at.has_value());
}

// A link cut after every 921,600 bytes: every connection brings bytes, so
// the count of failures starts again each time, each is tried again at once,
// and the download completes.
TEST_F(PackageDownloads, ALinkCutAfterEvery921600BytesStillCompletes) {
    plan({{.cut_after = 921'600, .then = ContentPlan::Then::Close}});
    const PackageRef r = ref();
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    // Ten connections for each whole range of 8 MiB, five for the last 4 MiB.
    EXPECT_EQ(ranges_asked().size(), 25u);
    if (outcome.ok()) {
        EXPECT_EQ(outcome->resumed, 22);
    }
    for (const auto& p : progress_) EXPECT_NE(p.phase, Phase::Wait);
}

// Nine attempts in a row that bring nothing end the download, named by what
// the last of them met: a stall, or a connection that broke.
TEST_F(PackageDownloads, NineAttemptsInARowThatBringNothingEndTheDownloadAsWhatTheyMet) {
    struct Case {
        std::string name;
        std::vector<ContentPlan> plans;
        std::string code, message;
        uint64_t received;
    };
    const std::string stalled = "下载停滞：已收到 8388608 字节 / 20971525";
    const std::vector<Case> cases = {
        {"no answer at all", {{}, {.silent = true}}, "download_stalled", stalled, 8 * MiB},
        {"headers, then nothing", {{}, {.cut_after = 0}}, "download_stalled", stalled, 8 * MiB},
        {"headers, then the connection ends", {{}, {.cut_after = 0, .then = ContentPlan::Then::Close}},
         "download_interrupted",
         "连接反复中断：已收到 8388608 字节 / 20971525；已下载的部分已保留，再次下载会接着下载", 8 * MiB},
        // Each attempt starts again from the first byte and breaks where the
        // last one did: bytes arrive, but none past those already had.
        {"the whole file, broken at the same byte each time",
         {{.ignore_range = true, .cut_after = 5 * MiB, .then = ContentPlan::Then::Close}}, "download_interrupted",
         "连接反复中断：已收到 5242880 字节 / 20971525；已下载的部分已保留，再次下载会接着下载", 5 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        plan(c.plans);
        const PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        const auto outcome = download(job(r));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().status, 0);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
        const auto answer = failure_json(outcome.failure());
        EXPECT_EQ(answer["error"]["received"], c.received);
        EXPECT_EQ(answer["error"]["expected"], bytes_.size());
        // The attempt that brought bytes, then nine that brought nothing.
        EXPECT_EQ(ranges_asked().size(), 10u);
        EXPECT_TRUE(holds_package_start(partial_of(r), c.received)) << "the partial file is kept";
    }
}

// Stopping the download while it waits to reconnect ends it at once.
TEST_F(PackageDownloads, CancelDuringAWaitEndsAtOnce) {
    using namespace std::chrono_literals;
    plan({{.no_answer = true}});
    DownloadJob waiting = job(ref());
    waiting.limits.first_wait = 30s;
    waiting.limits.longest_wait = 30s;
    g_autoptr(GCancellable) cancel = g_cancellable_new();
    std::promise<void> began;
    std::atomic<bool> told = false;
    auto running = std::async(std::launch::async, [&] {
        return download_package(waiting, [&](const Progress& p) {
            if (p.phase == Phase::Wait && !told.exchange(true)) began.set_value();
        }, cancel);
    });
    ASSERT_EQ(began.get_future().wait_for(10s), std::future_status::ready) << "no wait was reported";
    const auto cancelled_at = std::chrono::steady_clock::now();
    g_cancellable_cancel(cancel);
    ASSERT_EQ(running.wait_for(40s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s) << "the wait was of 30 s";
    const auto outcome = running.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().code, "cancelled");
    EXPECT_EQ(ranges_asked().size(), 1u);
}

// A failed answer and the error it gives.
struct ErrorCase {
    int status;
    std::string body;
    std::string code, message;
};

TEST_F(PackageDownloads, FailedAnswersEndTheDownloadWithThePlatformsWords) {
    const std::vector<ErrorCase> cases = {
        {410, R"({"detail":{"code":"artifact_expired","message":"交付包已过期"}})", "artifact_expired", "交付包已过期"},
        {403, R"({"detail":"forbidden"})", "http_403", "请求失败（HTTP 403）"},
        {502, "<html><title>Bad Gateway</title></html>", "http_502", "请求失败（HTTP 502）"},
    };
    for (const auto& c : cases) {
        server_.clear_requests();
        plan({{.status = c.status, .body = c.body}});
        const auto outcome = download(job(ref("prj_" + std::to_string(c.status))));
        ASSERT_FALSE(outcome.ok()) << c.status;
        EXPECT_EQ(outcome.failure().status, c.status);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
        EXPECT_EQ(ranges_asked().size(), 1u);
    }
}

// The text of an error answer is for its message only: however slowly its body
// comes, the answer is given within a few seconds, with what came by then.
TEST_F(PackageDownloads, AnErrorAnswerIsGivenWithinAFewSecondsHoweverItsBodyComes) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        ContentPlan plan;
        std::string code, message;
    };
    const std::string detail = R"({"detail":{"code":"maintenance","message":"平台维护中"}})";
    const std::vector<Case> cases = {
        {"a byte every half second", {.status = 503, .body = std::string(40, 'x'), .trickle = 500ms}, "http_503",
         "请求失败（HTTP 503）"},
        {"its detail, then nothing of the rest",
         {.cut_after = detail.size(), .status = 503, .body = detail + std::string(1000, ' ')}, "maintenance",
         "平台维护中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan({c.plan});
        DownloadJob slow_body = job(ref("prj_" + std::to_string(&c - cases.data())));
        slow_body.limits.stall = 20'000ms;  // each byte comes well within the stall watch
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = download(slow_body);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().status, 503);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
    }
}

// Answers that are not the package, or more than it, are each named as what
// they are; nothing past the package's bytes is written, and the partial file
// keeps what is good, which the next download goes on from.
TEST_F(PackageDownloads, AnAnswerThatIsNotThePackageIsNamedAndTheGoodBytesAreKept) {
    struct Case {
        std::string name;
        uint64_t partial;  // the package's bytes already in the partial file
        bool sized;        // the descriptor gives the size
        std::vector<ContentPlan> plans;  // the answers in turn, the last one repeated
        int status;
        std::string code, message;
        std::optional<uint64_t> kept;           // the partial file's bytes afterwards; nullopt: deleted
        std::optional<std::string> next_range;  // what the next download asks for first; nullopt: nothing
    };
    const uint64_t part = 3 * MiB + 17;
    const std::string portal = "<html><head><title>校园网登录</title></head><body><form>账号 密码</form></body></html>";
    const std::string past_the_end =
        "平台发来的数据多于数据包的大小（20971525 字节），多出的部分未写入；已下载的部分已保留，请稍后重试";
    const std::vector<Case> cases = {
        {"a login page instead of the rest", part, true,
         {{.status = 200, .body = portal, .content_type = "text/html; charset=utf-8"}}, 200, "http_200",
         "平台返回的不是数据包（HTTP 200 · text/html · 校园网登录），可能是代理或网络登录页；已下载的部分已保留，"
         "请先登录网络（例如在浏览器中打开任一网页完成登录）后重试",
         part, range(part, 8 * MiB - 1)},
        {"a page of text before any byte, of no known size", 0, false,
         {{.status = 200, .body = "Please sign in to continue", .content_type = "text/plain"}}, 200, "http_200",
         "平台返回的不是数据包（HTTP 200 · text/plain · Please sign in to continue），可能是代理或网络登录页，"
         "请先登录网络（例如在浏览器中打开任一网页完成登录）后重试",
         0, range(0, 8 * MiB - 1)},
        {"a whole file of another length", part, true,
         {{.status = 200, .body = std::string(1000, 'z'), .content_type = "application/octet-stream"}}, 200,
         "http_200",
         "平台返回的不是数据包（HTTP 200 · application/octet-stream · 1000 字节，数据包为 20971525 字节）；"
         "已下载的部分已保留，请稍后重试",
         part, range(part, 8 * MiB - 1)},
        {"a whole file longer than the package, during a resume", part, true, {{.ignore_range = true, .overrun = MiB}},
         200, "http_200",
         "平台返回的不是数据包（HTTP 200 · application/zip · 22020101 字节，数据包为 20971525 字节）；"
         "已下载的部分已保留，请稍后重试",
         part, range(part, 8 * MiB - 1)},
        {"a compressed answer", part, true, {{.encoding = "gzip"}}, 206, "unexpected_encoding",
         "平台发来的数据经过了压缩（Content-Encoding: gzip），不是数据包原样的字节，未写入；已下载的部分已保留，请稍后重试",
         part, range(part, 8 * MiB - 1)},
        {"the last range runs on past the package's end", 0, true, {{}, {}, {.overrun = MiB}, {}}, 206, "body_too_long",
         past_the_end, bytes_.size(), std::nullopt},
        {"a whole file runs on past the package's end", 0, true,
         {{.ignore_range = true, .no_length = true, .overrun = MiB}, {}}, 200, "body_too_long", past_the_end,
         bytes_.size(), std::nullopt},
        {"a range of no stated total runs on past its end, of no known size", 0, false,
         {{.no_length = true, .total = "*", .overrun = 24 * MiB}, {}}, 206, "body_too_long",
         "平台发来的数据多于它所说的分片（bytes 0-8388607），多出的部分未写入；已下载的部分已保留，请稍后重试", 8 * MiB,
         range(8 * MiB, 16 * MiB - 1)},
        {"the package changes between ranges", 0, true, {{}, {.total = std::to_string(bytes_.size() + 1)}}, 206,
         "package_changed",
         "平台上的数据包在下载途中变了（大小从 20971525 字节变为 20971526 字节），已下载的部分已删除，请重新下载",
         std::nullopt, range(0, 8 * MiB - 1)},
        {"a range that starts elsewhere than asked", part, true, {{.shift = 1}}, 206, "bad_range",
         "平台返回的分片与请求的不符（HTTP 206）", part, range(part, 8 * MiB - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        if (!c.sized) r.size = 0;
        if (c.partial > 0) leave_partial(r, c.partial);
        server_.clear_requests();
        plan(c.plans);
        const auto outcome = download(job(r));
        EXPECT_FALSE(outcome.ok());
        if (outcome.ok()) continue;
        EXPECT_EQ(outcome.failure().status, c.status);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
        for (const auto& request : server_.requests()) EXPECT_EQ(request.header("accept-encoding"), "identity");
        if (c.kept)
            EXPECT_TRUE(holds_package_start(partial_of(r), *c.kept));
        else
            EXPECT_FALSE(fs::exists(partial_of(r)));

        server_.clear_requests();
        plan({});
        expect_stored(download(job(r)), r);
        const auto asked = ranges_asked();
        EXPECT_EQ(asked.empty() ? std::nullopt : std::optional(asked.front()), c.next_range);
    }
}

// A body labelled with the identity encoding is the bytes as they are.
TEST_F(PackageDownloads, ABodyLabelledIdentityIsThePackage) {
    for (const std::string encoding : {"identity", "Identity"}) {
        SCOPED_TRACE(encoding);
        plan({{.encoding = encoding}});
        const PackageRef r = ref("prj_" + encoding);
        expect_stored(download(job(r)), r);
    }
}

// A 416 whose size is not the descriptor's names another package: a size
// mismatch, found before any byte is hashed, never a digest mismatch.
TEST_F(PackageDownloads, A416NamingAnotherSizeIsASizeMismatch) {
    const PackageRef r = ref();
    leave_partial(r, 16 * MiB);
    server_.set_handler([](const Request&, Reply& reply) {
        reply.send_answer(416, "", {{"Content-Range", "bytes */16777216"}});
    });
    const auto outcome = download(job(r));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(failure_json(outcome.failure()),
              (nlohmann::json{{"ok", false},
                              {"error",
                               {{"status", 416},
                                {"code", "package_size_mismatch"},
                                {"message", "平台上的数据包为 16777216 字节，与交付描述的 20971525 字节不一致，"
                                            "不是描述的那个包；已下载的部分已删除，请稍后重试"}}}}));
    EXPECT_TRUE(files_in(package_location(root_, r).dir).empty());
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().received, 0u) << "the card's last progress is what the partial file holds: nothing";
}

// A size that no file can have (more digits than 64 bits hold, or past the
// largest file) is no package's size: the answer is named as not the
// package, nothing of it is written, the bytes already kept stay, and the
// next download goes on from them.
TEST_F(PackageDownloads, AnAnswerNamingASizeNoFileCanHaveIsNotThePackage) {
    const std::string digits23 = "12345678901234567890123";
    struct Case {
        std::string name;
        uint64_t partial;  // the package's bytes already in the partial file
        bool sized;        // the descriptor gives the size
        testing_support::Handler answer;
        int status;
        std::string message;
        std::string next_range;  // what the next download asks for first
    };
    const uint64_t part = 16 * MiB;
    const std::vector<Case> cases = {
        {"a range whose total has 23 digits, of no known size", part, false,
         [&](const Request& request, Reply& reply) {
             serve_package(request, reply, bytes_, {.total = digits23});
         },
         206,
         "平台返回的不是数据包（HTTP 206 · Content-Range: bytes 16777216-20971524/12345678901234567890123，"
         "不是数据包可能有的大小）；已下载的部分已保留，请稍后重试",
         range(part, 24 * MiB - 1)},
        {"a whole file of 23 digits' length", 0, false,
         [&](const Request&, Reply& reply) {
             reply.send_head(200, {{"Content-Type", "application/zip"}, {"Content-Length", digits23}});
             reply.send(bytes_.slice(0, 4096));
         },
         200,
         "平台返回的不是数据包（HTTP 200 · Content-Length: 12345678901234567890123，不是数据包可能有的大小），"
         "请稍后重试",
         range(0, 8 * MiB - 1)},
        {"a 416 of 23 digits", part, true,
         [&](const Request&, Reply& reply) { reply.send_answer(416, "", {{"Content-Range", "bytes */" + digits23}}); },
         416,
         "平台返回的不是数据包（HTTP 416 · Content-Range: bytes */12345678901234567890123，不是数据包可能有的大小）；"
         "已下载的部分已保留，请稍后重试",
         range(part, bytes_.size() - 1)},
        {"a 416 past the largest file", part, true,
         [&](const Request&, Reply& reply) {
             reply.send_answer(416, "", {{"Content-Range", "bytes */18446744073709551615"}});
         },
         416,
         "平台返回的不是数据包（HTTP 416 · Content-Range: bytes */18446744073709551615，不是数据包可能有的大小）；"
         "已下载的部分已保留，请稍后重试",
         range(part, bytes_.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        if (!c.sized) r.size = 0;
        if (c.partial > 0) leave_partial(r, c.partial);
        server_.set_handler(c.answer);
        const auto outcome = download(job(r));
        EXPECT_FALSE(outcome.ok());
        if (outcome.ok()) continue;
        EXPECT_EQ(outcome.failure().status, c.status);
        EXPECT_EQ(outcome.failure().code, "bad_size");
        EXPECT_EQ(outcome.failure().message, c.message);
        EXPECT_TRUE(holds_package_start(partial_of(r), c.partial)) << "the bytes kept stay, and nothing is added";

        server_.clear_requests();
        server_.set_handler([this](const Request& request, Reply& reply) { serve_planned(request, reply); });
        plan({});
        expect_stored(download(job(r)), r);
        const auto asked = ranges_asked();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), c.next_range);
    }
}

// A package whose size is known and that cannot fit above the disk's reserve
// of 64 MiB is refused with the figures before a byte of it is written (before
// any is asked for when the descriptor gives the size); what an earlier run
// left stays for when there is room.
TEST_F(PackageDownloads, APackageOfKnownSizeThatCannotFitIsRefusedBeforeItsFirstByte) {
    struct Case {
        std::string name;
        uint64_t partial;  // the package's bytes already in the partial file
        uint64_t free;     // on the disk when the download starts
        std::string message;  // "" when the package fits
        bool sized = true;    // the descriptor gives the size; else the server's first answer does
    };
    const std::vector<Case> cases = {
        {"nothing yet, 10 MiB to spare", 0, 64 * MiB + 10 * MiB,
         "需要 20.0 MiB，{dir} 所在的磁盘只剩 74.0 MiB 可用（需留出 64 MiB），请腾出空间后再下载"},
        {"a partial file kept, 16.5 MiB to spare", 3 * MiB + 17, 64 * MiB + 16 * MiB + MiB / 2,
         "需要 17.0 MiB，{dir} 所在的磁盘只剩 80.5 MiB 可用（需留出 64 MiB）；已下载的部分已保留，腾出空间后再次下载会接着下载"},
        {"exactly the rest to spare", 3 * MiB + 17, 64 * MiB + 17 * MiB - 12, ""},
        {"of no size in the descriptor, 10 MiB to spare", 0, 64 * MiB + 10 * MiB,
         "需要 20.0 MiB，{dir} 所在的磁盘只剩 74.0 MiB 可用（需留出 64 MiB），请腾出空间后再下载", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        if (!c.sized) r.size = 0;
        const std::string dir = package_location(root_, r).dir;
        if (c.partial > 0) leave_partial(r, c.partial);
        DownloadJob small_disk = job(r);
        // The disk loses what the download writes, and nothing else.
        small_disk.free_space = [&](const std::string& asked) -> std::optional<uint64_t> {
            EXPECT_EQ(asked, dir);
            const uint64_t written = bytes_in(partial_of(r)) - std::min(bytes_in(partial_of(r)), c.partial);
            return written < c.free ? c.free - written : 0;
        };
        server_.clear_requests();
        const auto outcome = download(small_disk);
        if (c.message.empty()) {
            expect_stored(outcome, r);
            continue;
        }
        ASSERT_FALSE(outcome.ok());
        std::string expected = "磁盘空间不足：" + c.message;
        expected.replace(expected.find("{dir}"), 5, dir);
        EXPECT_EQ(failure_json(outcome.failure()),
                  (nlohmann::json{{"ok", false},
                                  {"error", {{"status", 0}, {"code", "disk_space_low"}, {"message", expected}}}}));
        EXPECT_EQ(ranges_asked().size(), c.sized ? 0u : 1u) << "asked for nothing, or only what told the size";
        if (c.partial > 0)
            EXPECT_TRUE(holds_package_start(partial_of(r), c.partial));
        else
            EXPECT_FALSE(fs::exists(partial_of(r)));
    }
}

// While a download writes, the disk keeps its reserve of 64 MiB whatever the
// size: another program may fill it meanwhile. What was written stays, the
// card's last progress says how much that is, and the next download, once
// there is room again, goes on from it.
TEST_F(PackageDownloads, WhileWritingTheDiskKeepsA64MiBReserveWhateverTheSize) {
    struct Case {
        std::string name;
        bool sized;        // the descriptor gives the size
        uint64_t free;     // on the disk when the download starts
    };
    const std::vector<Case> cases = {
        {"of no known size, 10 MiB to spare", false, 64 * MiB + 10 * MiB},
        {"of a known size that fits when it starts", true, 64 * MiB + 30 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        if (!c.sized) r.size = 0;
        const std::string dir = package_location(root_, r).dir;
        DownloadJob filling = job(r);
        filling.limits.progress_every = std::chrono::hours(1);  // only the reports that must go out
        // The disk loses what the download writes; once 6 MiB are written,
        // another program takes all but 60 MiB.
        filling.free_space = [&](const std::string& asked) -> std::optional<uint64_t> {
            EXPECT_EQ(asked, dir);
            const uint64_t written = bytes_in(partial_of(r));
            return written < 6 * MiB ? c.free - written : 60 * MiB;
        };
        // Of no known size, a whole-file answer of no length whose body runs on
        // long past the package: nothing but the disk bounds it.
        if (c.sized)
            plan({});
        else
            plan({{.ignore_range = true, .no_length = true, .overrun = 40 * MiB}});
        progress_.clear();
        server_.clear_requests();
        const auto outcome = download(filling);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().code, "disk_space_low");
        EXPECT_EQ(outcome.failure().message,
                  "磁盘空间不足：" + dir +
                      " 所在的磁盘只剩 60.0 MiB 可用，下载停在了需留出的 64 MiB 之前；已下载的部分已保留，"
                      "腾出空间后再次下载会接着下载");
        const uint64_t kept = bytes_in(partial_of(r));
        EXPECT_GE(kept, 6 * MiB);
        EXPECT_LE(kept, 10 * MiB) << "the disk never fell under its reserve";
        EXPECT_TRUE(holds_package_start(partial_of(r), kept));
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back().received, kept) << "the card's last progress is what the partial file holds";

        server_.clear_requests();
        plan({});
        filling.free_space = [](const std::string&) { return std::optional<uint64_t>(1ull << 40); };
        expect_stored(download(filling), r);
        ASSERT_FALSE(ranges_asked().empty());
        EXPECT_EQ(ranges_asked().front(), range(kept, kept - kept % (8 * MiB) + 8 * MiB - 1));
    }
}

// A disk that fills although its free space said otherwise (a quota, or a
// file system that counts late): the failed write is a full disk, not an
// error of the program, and what was written stays for the next download.
TEST_F(PackageDownloads, AWriteThatFindsTheDiskFullIsDiskSpaceLowAndKeepsThePartialFile) {
    const PackageRef r = ref();
    const std::string dir = package_location(root_, r).dir;
    const SmallDisk disk(dir, "6m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk is not permitted here";
    DownloadJob full = job(r);
    full.limits.progress_every = std::chrono::hours(1);  // only the reports that must go out
    full.free_space = [](const std::string&) { return std::optional<uint64_t>(1ull << 40); };
    const auto outcome = download(full);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(failure_json(outcome.failure()),
              (nlohmann::json{{"ok", false},
                              {"error",
                               {{"status", 0},
                                {"code", "disk_space_low"},
                                {"message", "磁盘空间不足：无法在 " + dir +
                                                " 写入更多数据（No space left on device）；已下载的部分已保留，"
                                                "腾出空间后再次下载会接着下载"}}}}));
    const uint64_t kept = bytes_in(partial_of(r));
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 6 * MiB);
    EXPECT_TRUE(holds_package_start(partial_of(r), kept));
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().received, kept) << "the card's last progress is what the partial file holds";

    // Room again: the next download goes on from the bytes kept.
    ASSERT_TRUE(disk.grow_to("64m"));
    server_.clear_requests();
    expect_stored(download(full), r);
    ASSERT_FALSE(ranges_asked().empty());
    EXPECT_EQ(ranges_asked().front(), range(kept, kept - kept % (8 * MiB) + 8 * MiB - 1));
}

TEST_F(PackageDownloads, ADigestOrSizeMismatchDeletesThePartialFile) {
    struct Case {
        std::string name;
        std::string sha256;
        uint64_t size;
        std::string code, message;
    };
    const std::string wrong = std::string(64, '0');
    const std::string digest_mismatch = "包体 sha256 与交付描述不一致，请重新下载";
    const std::vector<Case> cases = {
        {"digest", wrong, bytes_.size(), "package_sha256_mismatch", digest_mismatch},
        {"no digest", "", 0, "package_sha256_mismatch", digest_mismatch},
        // The server's size tells before any byte is hashed: no digest is reported as wrong.
        {"size smaller than the file", sha_, bytes_.size() - 1, "package_size_mismatch",
         "平台上的数据包为 20971525 字节，与交付描述的 20971524 字节不一致，不是描述的那个包；已下载的部分已删除，请稍后重试"},
        {"size larger than the file", sha_, bytes_.size() + 1, "package_size_mismatch",
         "平台上的数据包为 20971525 字节，与交付描述的 20971526 字节不一致，不是描述的那个包；已下载的部分已删除，请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRef r = ref("prj_" + std::to_string(c.size) + c.sha256.substr(0, 1));
        r.sha256 = c.sha256;
        r.size = c.size;
        const auto outcome = download(job(r));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
        if (c.code == "package_sha256_mismatch") {
            EXPECT_EQ(outcome.failure().sha256.size(), 64u);
            EXPECT_EQ(outcome.failure().name, "pkg_1.zip") << "the name the package would have had";
        } else {
            EXPECT_EQ(outcome.failure().status, 206);
            EXPECT_FALSE(failure_json(outcome.failure()).contains("sha256"));
        }
        EXPECT_TRUE(files_in(package_location(root_, r).dir).empty());
    }
    // The whole file arrived: its real digest is reported, with the server's name for it.
    plan({{.disposition = "attachment; filename=\"survey.zip\""}});
    PackageRef r = ref("prj_digest_reported");
    r.sha256 = wrong;
    const auto outcome = download(job(r));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().sha256, sha_);
    EXPECT_EQ(outcome.failure().received, bytes_.size());
    EXPECT_EQ(outcome.failure().name, "survey.zip");
    const nlohmann::json answer = failure_json(outcome.failure());
    EXPECT_EQ(answer["name"], "survey.zip");
    EXPECT_EQ(answer["sha256"], sha_);
    EXPECT_EQ(answer["received"], bytes_.size());
}

TEST_F(PackageDownloads, APartialFileLeftByACrashIsResumedFromItsLastByte) {
    const PackageRef r = ref();
    const PackageLocation where = package_location(root_, r);
    fs::create_directories(where.dir);
    std::ofstream(partial_path(where.dir, r.sha256), std::ios::binary) << bytes_.slice(0, 3 * MiB + 17);
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    EXPECT_EQ(ranges_asked().front(), range(3 * MiB + 17, 8 * MiB - 1));
    EXPECT_EQ(outcome->resumed, 0);

    // A partial file that already holds everything is checked without a request.
    server_.clear_requests();
    const PackageRef whole = ref("prj_whole");
    fs::create_directories(package_location(root_, whole).dir);
    std::ofstream(partial_path(package_location(root_, whole).dir, whole.sha256), std::ios::binary)
        << bytes_.slice(0, bytes_.size());
    expect_stored(download(job(whole)), whole);
    EXPECT_TRUE(ranges_asked().empty());

    // Without a size in the descriptor the server is asked, and says there is nothing more.
    PackageRef unsized = ref("prj_unsized");
    unsized.size = 0;
    fs::create_directories(package_location(root_, unsized).dir);
    std::ofstream(partial_path(package_location(root_, unsized).dir, unsized.sha256), std::ios::binary)
        << bytes_.slice(0, bytes_.size());
    expect_stored(download(job(unsized)), unsized);
    EXPECT_EQ(ranges_asked(), std::vector<std::string>{range(bytes_.size(), 24 * MiB - 1)});

    // One longer than the package, of no size in the descriptor, cannot all be
    // the package: the server's refusal names the size, and it is fetched again.
    server_.clear_requests();
    PackageRef longer = ref("prj_longer");
    longer.size = 0;
    leave_partial(longer, bytes_.size() + MiB);
    expect_stored(download(job(longer)), longer);
    const auto asked = ranges_asked();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], range(bytes_.size() + MiB, 24 * MiB - 1));
    EXPECT_EQ(asked[1], range(0, 8 * MiB - 1));
}

// What a progress report said, and how many requests the platform had had by then.
struct Heard {
    Phase phase;
    uint64_t received;
    std::optional<uint64_t> total;
    size_t requests;
};

TEST_F(PackageDownloads, AResumedPartialFileIsCheckedWithProgressBeforeAnyRequest) {
    const PackageRef r = ref();
    leave_partial(r, 12 * MiB + 3);
    std::vector<Heard> heard;
    const auto outcome = download_package(job(r), [&](const Progress& p) {
        heard.push_back({p.phase, p.received, p.total, server_.requests().size()});
    }, nullptr);
    expect_stored(outcome, r);
    const auto first_download = std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.phase != Phase::Check; });
    const std::vector<Heard> checks(heard.begin(), first_download);
    ASSERT_GE(checks.size(), 2u) << "the check is heard from its start to its end";
    EXPECT_EQ(checks.front().received, 0u);
    EXPECT_EQ(checks.back().received, 12 * MiB + 3);
    for (const Heard& check : checks) {
        EXPECT_EQ(check.total, 12 * MiB + 3);
        EXPECT_EQ(check.requests, 0u) << "hashed before any request";
    }
    ASSERT_NE(first_download, heard.end());
    EXPECT_EQ(first_download->phase, Phase::Download);
    EXPECT_EQ(first_download->received, 12 * MiB + 3);
    EXPECT_TRUE(std::none_of(first_download, heard.end(), [](const Heard& h) { return h.phase == Phase::Check; }));
}

TEST_F(PackageDownloads, AFinishThatCouldNotPlaceTheFileIsCompletedByTheNextDownload) {
    AsAnOrdinaryUser user;
    const PackageRef r = ref();
    const fs::path dir = package_location(root_, r).dir;
    fs::create_directories(dir / "pkg_1.zip" / "in the way");
    const auto blocked = download(job(r));
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.failure().code, "io_error");
    EXPECT_TRUE(blocked.failure().message.starts_with("无法把数据包放到 " + (dir / "pkg_1.zip").string() + "："))
        << blocked.failure().message;

    // Out of the way: the next download places the partial file's bytes without a request.
    fs::remove_all(dir / "pkg_1.zip");
    server_.clear_requests();
    const auto placed = download(job(r));
    ASSERT_NO_FATAL_FAILURE(expect_stored(placed, r));
    EXPECT_EQ(mode_of(placed->path), 0444u);
    EXPECT_TRUE(ranges_asked().empty());
}

// The package's bytes are on the disk before it takes its name, and its name
// after: a power cut right after a download never leaves a short or empty
// file under the package's name.
TEST_F(PackageDownloads, APackageIsSyncedBeforeItTakesItsNameAndItsFolderAfter) {
    const PackageRef r = ref();
    DownloadJob j = job(r);
    std::vector<std::string> calls;
    const auto opened = [](int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); };
    j.place.sync_data = [&](int fd) {
        calls.push_back("fdatasync " + opened(fd));
        return fdatasync(fd);
    };
    j.place.rename = [&](const char* from, const char* to) {
        calls.push_back(std::string("rename ") + from + " → " + to);
        return rename(from, to);
    };
    j.place.sync = [&](int fd) {
        calls.push_back("fsync " + opened(fd));
        return fsync(fd);
    };
    const auto outcome = download(j);
    ASSERT_NO_FATAL_FAILURE(expect_stored(outcome, r));
    const std::string partial = partial_of(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"fdatasync " + partial, "rename " + partial + " → " + outcome->path,
                                               "fsync " + outcome->dir}));
}

// A store that keeps no file modes (vfat refuses a chmod to 0444 with EPERM):
// a finished download is the package all the same, and is reused.
TEST_F(PackageDownloads, AFinishedDownloadOnAStoreThatKeepsNoFileModesIsThePackage) {
    const PackageRef r = ref();
    DownloadJob j = job(r);
    int asked = 0;
    j.place.chmod = [&](int, mode_t) {
        ++asked;
        errno = EPERM;
        return -1;
    };
    const auto outcome = download(j);
    ASSERT_NO_FATAL_FAILURE(expect_stored(outcome, r));
    EXPECT_FALSE(outcome->reused);
    EXPECT_EQ(asked, 1) << "the store was asked to make it read-only";

    server_.clear_requests();
    const auto again = download(job(r));
    ASSERT_TRUE(again.ok()) << again.failure().code << " " << again.failure().message;
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(again->path, outcome->path);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PackageDownloads, APartialFileLeftReadOnlyByAnOlderRunIsFinishedOrResumed) {
    AsAnOrdinaryUser user;
    struct Case {
        std::string project;
        uint64_t bytes;  // in the partial file
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        {"prj_complete", bytes_.size(), {}},
        {"prj_begun", 3 * MiB + 17, {range(3 * MiB + 17, 8 * MiB - 1), range(8 * MiB, 16 * MiB - 1),
                                     range(16 * MiB, 20 * MiB + 4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        server_.clear_requests();
        const PackageRef r = ref(c.project);
        const std::string partial = partial_path(package_location(root_, r).dir, r.sha256);
        fs::create_directories(package_location(root_, r).dir);
        std::ofstream(partial, std::ios::binary) << bytes_.slice(0, c.bytes);
        fs::permissions(partial, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const auto outcome = download(job(r));
        expect_stored(outcome, r);
        if (!outcome.ok()) continue;
        EXPECT_EQ(mode_of(outcome->path), 0444u);
        EXPECT_EQ(ranges_asked(), c.ranges);
    }
}

// A stored package on a store that cannot be changed (a read-only disk, a
// file of another user) is still the package: it is reused without a request
// and found for a copy, although it cannot be made read-only again. Only a
// download needs a store it can write, and its failure says so.
TEST_F(PackageDownloads, AVerifiedPackageOnAStoreThatCannotBeChangedIsStillThePackage) {
    enum class Store { ReadOnlyDisk, AnotherUsersFile };
    struct Case {
        std::string name;
        Store store;
    };
    const std::vector<Case> cases = {
        {"on a read-only disk", Store::ReadOnlyDisk},
        {"a file of another user", Store::AnotherUsersFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        const PackageLocation where = package_location(root_, r);
        const fs::path stored = fs::path(where.dir) / "pkg_1.zip";
        std::optional<SmallDisk> disk;
        if (c.store == Store::ReadOnlyDisk) {
            disk.emplace(where.dir, "32m");
            if (!disk->mounted()) GTEST_SKIP() << "mounting a small disk is not permitted here";
        }
        fs::create_directories(where.dir);
        std::ofstream(stored, std::ios::binary) << bytes_.slice(0, bytes_.size());
        fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
        if (c.store == Store::ReadOnlyDisk) {
            ASSERT_TRUE(disk->make_read_only());
        } else {
            ASSERT_EQ(chown(stored.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(lstat(stored.c_str(), &before), 0);
        AsAnOrdinaryUser user;

        server_.clear_requests();
        const auto outcome = download(job(r));
        ASSERT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
        EXPECT_EQ(outcome->path, stored.string());
        EXPECT_TRUE(outcome->reused);
        EXPECT_TRUE(server_.requests().empty());
        const auto found = find_stored(where, sha_, bytes_.size(), nullptr);
        ASSERT_TRUE(found.has_value()) << "the copy finds the package";
        EXPECT_EQ(found->path, stored.string());
        struct stat after {};
        ASSERT_EQ(lstat(stored.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the stored file is never replaced";
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

TEST_F(PackageDownloads, ADownloadToAReadOnlyStoreSaysTheStoreIsReadOnly) {
    struct Case {
        std::string name;
        bool read_only_disk;  // else a folder of another user
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a read-only disk", true, "Read-only file system"},
        {"a folder of another user", false, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageRef r = ref("prj_" + std::to_string(&c - cases.data()));
        const std::string dir = package_location(root_, r).dir;
        std::optional<SmallDisk> disk;
        if (c.read_only_disk) {
            disk.emplace(dir, "32m");
            if (!disk->mounted()) GTEST_SKIP() << "mounting a small disk is not permitted here";
            ASSERT_TRUE(disk->make_read_only());
        } else {
            fs::create_directories(dir);
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        AsAnOrdinaryUser user;
        server_.clear_requests();
        const auto outcome = download(job(r));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(failure_json(outcome.failure()),
                  (nlohmann::json{{"ok", false},
                                  {"error",
                                   {{"status", 0},
                                    {"code", "io_error"},
                                    {"message", "无法下载到 " + dir + "：这个目录是只读的（" + c.reason + "）"}}}}));
        EXPECT_TRUE(server_.requests().empty());
    }
}

// Whatever is planted in the package's directory, nothing outside it is
// written, made, hashed through or made read-only, and the package is stored.
TEST_F(PackageDownloads, LinksInThePackageDirectoryAreNeverFollowed) {
    struct Outside {
        fs::path dir;
        ~Outside() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    };
    char made[] = "/tmp/corvanta-outside-XXXXXX";
    const Outside outside{mkdtemp(made)};
    enum class Planted { SymbolicLink, HardLink, Directory };
    struct Case {
        std::string name;
        Planted planted;
        bool at_partial;         // at the partial file's name, else at the package's name
        std::string target_bytes;  // "" with a link to nowhere
    };
    const std::string package = bytes_.slice(0, bytes_.size());
    const std::vector<Case> cases = {
        {"partial: a link to a file outside", Planted::SymbolicLink, true, "someone else's file"},
        {"partial: a link to nowhere", Planted::SymbolicLink, true, ""},
        {"partial: a hard link of a file outside", Planted::HardLink, true, "someone else's file"},
        {"partial: a directory", Planted::Directory, true, ""},
        {"package: a link to the package's bytes outside", Planted::SymbolicLink, false, package},
        {"package: a hard link of the package's bytes outside", Planted::HardLink, false, package},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageRef r = ref("prj_planted_" + std::to_string(&c - cases.data()));
        const fs::path dir = package_location(root_, r).dir;
        fs::create_directories(dir);
        const fs::path at = c.at_partial ? fs::path(partial_path(dir, r.sha256)) : dir / "pkg_1.zip";
        const fs::path target = outside.dir / ("target_" + std::to_string(&c - cases.data()));
        if (!c.target_bytes.empty()) {
            std::ofstream(target, std::ios::binary) << c.target_bytes;
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
        }
        if (c.planted == Planted::SymbolicLink) fs::create_symlink(target, at);
        if (c.planted == Planted::HardLink) fs::create_hard_link(target, at);
        if (c.planted == Planted::Directory) fs::create_directory(at);

        const auto outcome = download(job(r));
        expect_stored(outcome, r);
        if (outcome.ok()) {
            EXPECT_FALSE(outcome->reused);
            EXPECT_EQ(fs::symlink_status(outcome->path).type(), fs::file_type::regular);
        }
        if (c.target_bytes.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            EXPECT_TRUE(testing_support::read_file(target) == c.target_bytes) << "the file outside is unchanged";
            EXPECT_EQ(mode_of(target), 0644u);
        }
    }
}

TEST_F(PackageDownloads, AStoredPackageIsReusedWithoutAnyRequest) {
    const PackageRef r = ref();
    const auto first = download(job(r));
    expect_stored(first, r);
    // Made writable meanwhile: read-only for everyone again once it is reused.
    fs::permissions(first->path, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(mode_of(first->path), 0644u);
    server_.clear_requests();
    const auto again = download(job(r));
    expect_stored(again, r);
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(mode_of(again->path), 0444u);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PackageDownloads, HostileIdsAndNamesStayInsideTheDataRoot) {
    plan({{.disposition = "attachment; filename=\"../../../escaped.zip\""}});
    const PackageRef r = ref("../../../escaped", "../..");
    const auto outcome = download(job(r));
    expect_stored(outcome, r);
    const std::string canonical = fs::canonical(outcome->path).string();
    EXPECT_TRUE(canonical.starts_with(fs::canonical(root_).string() + "/projects/")) << canonical;
    EXPECT_EQ(outcome->name, "%2E.%2F..%2F..%2Fescaped.zip");
    EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "escaped.zip"));
}

// ---- two downloads of one package at once (two shells on one data root) ------

// Each download opens the partial file anew, as a second shell on the same
// data root does: its lock is of that opening, so the two meet here as they
// would in two processes.
class TwoDownloads : public PackageDownloads {
protected:
    // Runs the download of `token` on a thread of its own; its progress goes to `heard`.
    // A `stall` watch of a minute: only a stop ends a stalled answer.
    std::future<Outcome<StoredPackage>> start(const std::string& token, GCancellable* cancel,
                                              std::function<void(const Progress&)> heard, bool stall = false) {
        DownloadJob j = job(ref());
        j.token = token;
        if (stall) j.limits.stall = std::chrono::minutes(1);
        return std::async(std::launch::async, [j, cancel, heard = std::move(heard)] {
            return download_package(j, heard, cancel);
        });
    }
    size_t asked_by(const std::string& token) const {
        size_t count = 0;
        for (const auto& request : server_.requests()) count += request.header("authorization") == "Bearer " + token;
        return count;
    }
};

// The second waits for the first, showing the bytes it has, and answers
// with the package the first stored, although its own server would have sent
// the whole file over the partial file's bytes.
TEST_F(TwoDownloads, TheSecondWaitsForTheFirstAndAnswersWithThePackageItStored) {
    using namespace std::chrono_literals;
    std::promise<void> second_began;
    const std::shared_future<void> began = second_began.get_future().share();
    std::atomic<bool> told = false;
    server_.set_handler([&](const Request& request, Reply& reply) {
        if (request.header("authorization") == "Bearer tok-second")
            return serve_package(request, reply, bytes_, {.ignore_range = true});
        // The first download's first range waits until the second is under way.
        if (testing_support::range_of(request) == range(0, 8 * MiB - 1)) began.wait_for(20s);
        serve_package(request, reply, bytes_, {});
    });
    auto first = start("tok-first", nullptr, [](const Progress&) {});
    ASSERT_TRUE(testing_support::wait_until([&] { return !server_.requests().empty(); }));
    auto second = start("tok-second", nullptr, [&](const Progress& p) {
        EXPECT_EQ(p.total, bytes_.size());
        if (!told.exchange(true)) second_began.set_value();
    });
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    const auto one = first.get(), two = second.get();
    expect_stored(one, ref());
    expect_stored(two, ref());
    if (!one.ok() || !two.ok()) return;
    EXPECT_EQ(two->path, one->path);
    EXPECT_FALSE(one->reused);
    EXPECT_TRUE(two->reused);
    EXPECT_EQ(mode_of(one->path), 0444u);
    EXPECT_EQ(asked_by("tok-second"), 0u) << "the second fetched nothing";
    EXPECT_EQ(asked_by("tok-first"), 3u);
}

// A first download that is stopped leaves its partial file to the second,
// which goes on from its bytes.
TEST_F(TwoDownloads, WhenTheFirstIsStoppedTheSecondGoesOnFromItsBytes) {
    using namespace std::chrono_literals;
    server_.set_handler([&](const Request& request, Reply& reply) {
        // The first's answer stops after 5 MiB and holds the connection.
        const bool first = request.header("authorization") == "Bearer tok-first";
        serve_package(request, reply, bytes_, first ? ContentPlan{.cut_after = 5 * MiB} : ContentPlan{});
    });
    g_autoptr(GCancellable) stop_first = g_cancellable_new();
    auto first = start("tok-first", stop_first, [](const Progress&) {}, true);
    const std::string partial = partial_of(ref());
    ASSERT_TRUE(testing_support::wait_until([&] {
        std::error_code missing;
        return fs::file_size(partial, missing) == 5 * MiB;
    }));
    std::atomic<bool> waiting = false;
    auto second = start("tok-second", nullptr, [&](const Progress&) { waiting = true; });
    ASSERT_TRUE(testing_support::wait_until([&] { return waiting.load(); }));
    EXPECT_EQ(asked_by("tok-second"), 0u) << "nothing is asked while the first holds the file";
    g_cancellable_cancel(stop_first);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.get().failure().code, "cancelled");
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    const auto outcome = second.get();
    expect_stored(outcome, ref());
    std::vector<std::string> by_second;
    for (const auto& request : server_.requests())
        if (request.header("authorization") == "Bearer tok-second") by_second.push_back(request.header("range"));
    ASSERT_FALSE(by_second.empty());
    EXPECT_EQ(by_second.front(), range(5 * MiB, 8 * MiB - 1));
}

// A package that another download stores after this one looked for it, but
// before this one takes the partial file's lock, is the package: reused, not
// fetched again. Another file of the package's size in the folder is hashed
// by that first look, and the other download runs to its end meanwhile.
TEST_F(TwoDownloads, APackageStoredByAnotherJustBeforeTheLockIsTakenIsReused) {
    using namespace std::chrono_literals;
    const PackageLocation where = package_location(root_, ref());
    fs::create_directories(where.dir);
    const PackageBytes other(bytes_.size(), 2);
    std::ofstream(fs::path(where.dir) / "other.zip", std::ios::binary) << other.slice(0, other.size());
    std::optional<Outcome<StoredPackage>> second;
    auto first = start("tok-first", nullptr, [&](const Progress& p) {
        if (p.phase != Phase::Check || p.received != p.total || second) return;
        auto running = start("tok-second", nullptr, [](const Progress&) {});
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        second = running.get();
    });
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    const auto one = first.get();
    ASSERT_TRUE(second.has_value()) << "the second ran while the first looked";
    ASSERT_TRUE(second->ok()) << second->failure().code << " " << second->failure().message;
    ASSERT_TRUE(one.ok()) << one.failure().code << " " << one.failure().message;
    EXPECT_TRUE(one->reused);
    EXPECT_EQ(one->path, (*second)->path);
    EXPECT_EQ(asked_by("tok-first"), 0u) << "the first fetched nothing";
    EXPECT_EQ(asked_by("tok-second"), 3u);
    EXPECT_FALSE(fs::exists(partial_of(ref()))) << "no partial file is left";
}

// A lock taken on a partial file that the download holding it renamed away
// meanwhile (as a finish does) is a lock on the package, not on the partial
// file: the lock is taken again on the file now at the name.
TEST(PackageFiles, ALockOnAPartialFileRenamedAwayIsTakenAgainOnTheFileAtItsName) {
    char made[] = "/tmp/corvanta-lock-XXXXXX";
    const fs::path dir = mkdtemp(made);
    const std::string partial = dir / ".pkg.part", stored = dir / "pkg.zip";
    std::optional<PartialLock> holder(std::in_place);
    ASSERT_TRUE(holder->take(partial, nullptr, {}).ok());
    std::atomic<bool> waiting = false;
    PartialLock waiter;
    auto taken = std::async(std::launch::async,
                            [&] { return waiter.take(partial, nullptr, [&](uint64_t) { waiting = true; }); });
    ASSERT_TRUE(testing_support::wait_until([&] { return waiting.load(); }));
    ASSERT_EQ(rename(partial.c_str(), stored.c_str()), 0);
    holder.reset();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(taken.get().ok());

    const auto locked = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return held;
    };
    EXPECT_TRUE(fs::exists(partial)) << "a partial file is at the name again";
    EXPECT_TRUE(locked(partial)) << "the lock is on the file at the name";
    EXPECT_FALSE(locked(stored)) << "not on the file renamed away";
    fs::remove_all(dir);
}

// Stopping a download that waits for another ends it at once.
TEST_F(TwoDownloads, StoppingTheOneThatWaitsEndsItAtOnce) {
    using namespace std::chrono_literals;
    plan({{.cut_after = MiB}});  // the first holds its connection after 1 MiB
    g_autoptr(GCancellable) stop_first = g_cancellable_new();
    g_autoptr(GCancellable) stop_second = g_cancellable_new();
    auto first = start("tok-first", stop_first, [](const Progress&) {}, true);
    ASSERT_TRUE(testing_support::wait_until([&] { return !server_.requests().empty(); }));
    std::atomic<bool> waiting = false;
    auto second = start("tok-second", stop_second, [&](const Progress&) { waiting = true; });
    ASSERT_TRUE(testing_support::wait_until([&] { return waiting.load(); }));
    const auto stopped_at = std::chrono::steady_clock::now();
    g_cancellable_cancel(stop_second);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    EXPECT_EQ(second.get().failure().code, "cancelled");
    g_cancellable_cancel(stop_first);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(asked_by("tok-second"), 0u);
}

// ---- the service: one download per package, stopping, import, copy -----------

class PackageServiceTest : public PackageDownloads {
protected:
    ServiceSettings settings(uint16_t engine_port = 0) const {
        return {.data_root = root_, .platform_base = server_.origin() + "/api",
                .engine = {.port = engine_port, .boot_token = "boot-token-0123"}, .limits = {.stall = STALL}};
    }
    template <typename T>
    static T wait_for(std::future<T>& future) {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
};

TEST_F(PackageServiceTest, ASecondCallForAPackageUnderWayJoinsIt) {
    // The platform holds its first answer until the second call is in.
    std::promise<void> second_in;
    const std::shared_future<void> in = second_in.get_future().share();
    server_.set_handler([this, in](const Request& request, Reply& reply) {
        in.wait_for(std::chrono::seconds(30));
        serve_package(request, reply, bytes_, {});
    });
    PackageService service(settings());
    std::promise<Outcome<StoredPackage>> first, second;
    std::atomic<int> heard_by_second = 0;
    service.download(ref(), nullptr, [&](const Outcome<StoredPackage>& o) { first.set_value(o); });
    EXPECT_TRUE(testing_support::wait_until([&] { return !server_.requests().empty(); }));
    service.download(ref(), [&](const Progress&) { ++heard_by_second; },
                     [&](const Outcome<StoredPackage>& o) { second.set_value(o); });
    second_in.set_value();
    auto a = first.get_future(), b = second.get_future();
    const auto one = wait_for(a), two = wait_for(b);
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one->path, two->path);
    EXPECT_FALSE(two->reused);
    // One download: each range asked for once, its progress reported to the call that started it.
    EXPECT_EQ(ranges_asked(), (std::vector<std::string>{range(0, 8 * MiB - 1), range(8 * MiB, 16 * MiB - 1),
                                                          range(16 * MiB, 20 * MiB + 4)}));
    EXPECT_EQ(heard_by_second.load(), 0) << "the second call started no download of its own";
}

TEST_F(PackageServiceTest, StoppingEndsADownloadAndTheNextRunResumesFromItsBytes) {
    plan({{.cut_after = 5 * MiB}, {}});
    auto slow = settings();
    slow.limits.stall = std::chrono::seconds(60);  // the stall outlasts the test: only the stop ends it
    std::promise<Outcome<StoredPackage>> stopped;
    {
        PackageService service(slow);
        service.download(ref(), nullptr, [&](const Outcome<StoredPackage>& o) { stopped.set_value(o); });
        const std::string partial = partial_path(package_location(root_, ref()).dir, sha_);
        ASSERT_TRUE(testing_support::wait_until([&] {
            std::error_code missing;
            return fs::file_size(partial, missing) == 5 * MiB;
        }));
        const auto before = std::chrono::steady_clock::now();
        service.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        std::promise<Outcome<StoredPackage>> after_stop;
        service.download(ref(), nullptr, [&](const Outcome<StoredPackage>& o) { after_stop.set_value(o); });
        EXPECT_EQ(after_stop.get_future().get().failure().code, "cancelled");
    }
    auto future = stopped.get_future();
    const auto outcome = wait_for(future);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().code, "cancelled");
    const PackageLocation where = package_location(root_, ref());
    EXPECT_EQ(fs::file_size(partial_path(where.dir, sha_)), 5 * MiB);

    server_.clear_requests();
    PackageService next(settings());
    std::promise<Outcome<StoredPackage>> resumed;
    next.download(ref(), nullptr, [&](const Outcome<StoredPackage>& o) { resumed.set_value(o); });
    auto resumed_future = resumed.get_future();
    expect_stored(wait_for(resumed_future), ref());
    EXPECT_EQ(ranges_asked().front(), range(5 * MiB, 8 * MiB - 1));
}

// A fake engine: records what the import route receives and answers as told.
struct FakeEngine {
    std::function<void(Reply&)> answer = [](Reply& reply) {
        reply.send_answer(200, R"({"job_id":"job_import1","status":"queued"})", {{"Content-Type", "application/json"}});
    };
    TestServer server{[this](const Request&, Reply& reply) { answer(reply); }};
};

TEST_F(PackageServiceTest, ImportDownloadsWhenNeededAndStreamsThePackageToTheEngine) {
    // A name holding double quotes: the part's header escapes them as browsers do.
    plan({{.disposition = "attachment; filename*=UTF-8''survey%20%22v2%22.zip"}});
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    std::promise<Outcome<Imported>> imported;
    service.import_to_engine(ref("prj/one"), nullptr, [&](const Outcome<Imported>& o) { imported.set_value(o); });
    auto future = imported.get_future();
    const auto outcome = wait_for(future);
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    ASSERT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
    EXPECT_EQ(outcome->answer["job_id"], "job_import1");
    EXPECT_EQ(outcome->download.sha256, sha_);
    EXPECT_EQ(ranges_asked().size(), 3u) << "not stored yet: downloaded first";

    const auto received = engine.server.requests();
    ASSERT_EQ(received.size(), 1u);
    const Request& post = received[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/local/projects/prj%2Fone/package");
    EXPECT_EQ(post.header("x-boot-token"), "boot-token-0123");
    EXPECT_TRUE(post.header("content-type").starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(std::stoull(post.header("content-length")), post.body.size());
    const auto part = testing_support::only_form_part(post);
    ASSERT_TRUE(part.has_value());
    const auto& [head, content] = *part;
    EXPECT_NE(head.find("Content-Disposition: form-data; name=\"file\"; filename=\"survey %22v2%22.zip\"\r\n"),
              std::string::npos)
        << head;
    ASSERT_EQ(content.size(), bytes_.size());
    EXPECT_EQ(testing_support::sha256_hex(content), sha_);

    // Stored now: the next import sends the same file without fetching it again.
    server_.clear_requests();
    std::promise<Outcome<Imported>> again;
    service.import_to_engine(ref("prj/one"), nullptr, [&](const Outcome<Imported>& o) { again.set_value(o); });
    auto again_future = again.get_future();
    const auto second = wait_for(again_future);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->download.reused);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PackageServiceTest, ASecondImportOfAPackageUnderWayJoinsItAndTheEngineGetsItOnce) {
    // The engine holds its answer until both calls are in.
    std::promise<void> both_asked;
    std::shared_future<void> asked = both_asked.get_future().share();
    FakeEngine engine;
    engine.answer = [asked](Reply& reply) {
        asked.wait();
        reply.send_answer(200, R"({"job_id":"job_once","status":"queued"})", {{"Content-Type", "application/json"}});
    };
    PackageService service(settings(engine.server.port()));
    std::promise<Outcome<Imported>> first, second;
    service.import_to_engine(ref(), nullptr, [&](const Outcome<Imported>& o) { first.set_value(o); });
    ASSERT_TRUE(testing_support::wait_until([&] { return !engine.server.requests().empty(); }));
    service.import_to_engine(ref(), nullptr, [&](const Outcome<Imported>& o) { second.set_value(o); });
    both_asked.set_value();
    auto a = first.get_future(), b = second.get_future();
    const auto one = wait_for(a), two = wait_for(b);
    ASSERT_TRUE(one.ok() && two.ok()) << (one.ok() ? two : one).failure().code;
    EXPECT_EQ(one->answer, two->answer);
    EXPECT_EQ(one->download.path, two->download.path);
    EXPECT_EQ(engine.server.requests().size(), 1u) << "one upload";
    EXPECT_EQ(ranges_asked().size(), 3u) << "one download";

    // Once answered, the next import is a new one.
    std::promise<Outcome<Imported>> later;
    service.import_to_engine(ref(), nullptr, [&](const Outcome<Imported>& o) { later.set_value(o); });
    auto c = later.get_future();
    ASSERT_TRUE(wait_for(c).ok());
    EXPECT_EQ(engine.server.requests().size(), 2u);
}

TEST_F(PackageServiceTest, EngineErrorsAreReadAsThePagesEngineClientReadsThem) {
    const std::string engine_failed = "本机引擎内部错误（HTTP ";
    const std::string see_its_log = "），请查看引擎日志后重试";
    const std::vector<ErrorCase> cases = {
        {409, R"({"detail":{"code":"import_running","message":"已有导入在进行"}})", "import_running", "已有导入在进行"},
        // A detail that is a plain text is the reason, as a web framework's own refusal gives it.
        {413, R"json({"detail":"Package too large (limit 100 MB)"})json", "http_413", "Package too large (limit 100 MB)"},
        {422, R"({"detail":{"code":"bad_form"}})", "bad_form", "本机引擎请求失败（HTTP 422）"},
        // The plain page of an engine that crashed mid-import (Starlette's, then aiohttp's).
        {500, "Internal Server Error", "invalid_json", engine_failed + "500 · Internal Server Error" + see_its_log},
        {500, "500 Internal Server Error\n\nServer got itself in trouble", "invalid_json",
         engine_failed + "500 · 500 Internal Server Error Server got itself in trouble" + see_its_log},
        // aiohttp's own limit on a request's size answers in text.
        {413, "Maximum request body size 1048576 exceeded, actual body size 1048577", "invalid_json",
         "本机引擎的回答不是 JSON（HTTP 413 · Maximum request body size 1048576 exceeded, actual body size 1048577）"},
        {503, "upstream <b>down</b>", "invalid_json", engine_failed + "503 · upstream down" + see_its_log},
        {502, "<html></html>", "invalid_json", engine_failed + "502" + see_its_log},
        // A success that is not JSON is no answer either.
        {200, "<html><title>Welcome</title></html>", "invalid_json", "本机引擎的回答不是 JSON（HTTP 200 · Welcome）"},
        // A title longer than 120 characters is no title: the body's first 120
        // characters are shown, read on the worker's small stack.
        {500, "<title>" + std::string(100, 't') + std::string(21, '!') + "</title><p>" + std::string(300'000, 'x') + "</p>",
         "invalid_json", engine_failed + "500 · " + std::string(100, 't') + std::string(20, '!') + see_its_log},
    };
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
        engine.answer = [&c](Reply& reply) { reply.send_answer(c.status, c.body); };
        std::promise<Outcome<Imported>> imported;
        service.import_to_engine(ref(), nullptr, [&](const Outcome<Imported>& o) { imported.set_value(o); });
        auto future = imported.get_future();
        const auto outcome = wait_for(future);
        ASSERT_FALSE(outcome.ok()) << c.status;
        EXPECT_EQ(outcome.failure().status, c.status);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().message, c.message);
    }
}

// Whatever a worker's work throws (here the caller's progress, on the
// worker's thread), its call answers the internal failure with what was
// thrown, standard error says so, and the shell goes on serving calls.
TEST_F(PackageServiceTest, WorkThatThrowsAnswersAnInternalFailureAndTheShellGoesOn) {
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    const ProgressFn throwing = [](const Progress&) { throw std::runtime_error("progress could not be shown"); };
    const auto downloaded = [&] {
        std::promise<Outcome<StoredPackage>> answered;
        service.download(ref(), throwing, [&](const Outcome<StoredPackage>& o) { answered.set_value(o); });
        auto future = answered.get_future();
        return wait_for(future);
    };
    const auto imported = [&](ProgressFn progress) {
        std::promise<Outcome<Imported>> answered;
        service.import_to_engine(ref(), progress, [&](const Outcome<Imported>& o) { answered.set_value(o); });
        auto future = answered.get_future();
        return wait_for(future);
    };
    const auto found = [&] {
        std::promise<Outcome<StoredPackage>> answered;
        service.find_stored(ref(), throwing, [&](const Outcome<StoredPackage>& o) { answered.set_value(o); });
        auto future = answered.get_future();
        return wait_for(future);
    };
    const auto expect_internal = [](const Failure& failure, const std::string& said) {
        EXPECT_EQ(failure.status, 0);
        EXPECT_EQ(failure.code, "internal_error");
        EXPECT_EQ(failure.message, "内部错误：progress could not be shown");
        EXPECT_NE(said.find("[shell] package work failed on an exception: progress could not be shown\n"),
                  std::string::npos)
            << said;
    };

    ::testing::internal::CaptureStderr();
    const auto download_outcome = downloaded();
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(download_outcome.ok());
    expect_internal(download_outcome.failure(), said);

    ::testing::internal::CaptureStderr();
    const auto import_outcome = imported(throwing);
    said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(import_outcome.ok());
    expect_internal(import_outcome.failure(), said);
    EXPECT_TRUE(engine.server.requests().empty());

    ASSERT_TRUE(download(job(ref())).ok());
    ::testing::internal::CaptureStderr();
    const auto found_outcome = found();
    said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(found_outcome.ok());
    expect_internal(found_outcome.failure(), said);

    const auto served = imported(nullptr);
    ASSERT_TRUE(served.ok()) << served.failure().code << " " << served.failure().message;
    EXPECT_EQ(engine.server.requests().size(), 1u);
}

TEST_F(PackageServiceTest, AnEngineThatCannotBeReachedIsEngineUnreachable) {
    const uint16_t nobody = [] {
        TestServer gone([](const Request&, Reply&) {});
        return gone.port();
    }();
    PackageService service(settings(nobody));
    std::promise<Outcome<Imported>> imported;
    service.import_to_engine(ref(), nullptr, [&](const Outcome<Imported>& o) { imported.set_value(o); });
    auto future = imported.get_future();
    const auto outcome = wait_for(future);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().status, 0);
    EXPECT_EQ(outcome.failure().code, "engine_unreachable");
    EXPECT_EQ(outcome.failure().message, "本机分析引擎未启动（127.0.0.1:" + std::to_string(nobody) + "）");
}

// An engine that reads the import's body itself, as `take` says: slowly, part
// of it, or not at all. What it took is kept.
struct ReadingEngine {
    std::function<void(Reply&, std::string& taken)> take;
    std::mutex lock;
    std::condition_variable recorded;
    std::optional<Request> request;
    TestServer server{[this](const Request& head, Reply& reply) {
        std::string taken;
        take(reply, taken);
        std::lock_guard hold(lock);
        request = head;
        request->body = std::move(taken);
        recorded.notify_all();
    }};
    ReadingEngine() { server.hand_over_bodies(); }
    // The package's bytes the engine took, when it took the whole form. The
    // engine records them after it has answered: they are waited for.
    std::optional<std::string> content() {
        std::unique_lock hold(lock);
        if (!recorded.wait_for(hold, std::chrono::seconds(10), [this] { return request.has_value(); }))
            return std::nullopt;
        auto part = testing_support::only_form_part(*request);
        return part ? std::optional(part->content) : std::nullopt;
    }
};

// Takes `count` bytes of the body (fewer if it ends), in pieces of `piece` bytes `every` apart.
void take_body(Reply& reply, std::string& taken, uint64_t count, size_t piece = 64 * 1024,
               std::chrono::milliseconds every = std::chrono::milliseconds(0)) {
    while (taken.size() < count) {
        const std::string got = reply.receive(static_cast<size_t>(std::min<uint64_t>(piece, count - taken.size())));
        if (got.empty()) return;
        taken += got;
        if (every.count() > 0 && !reply.pause(every)) return;
    }
}

void answer_job(Reply& reply) {
    reply.send_answer(200, R"({"job_id":"job_steady","status":"queued"})", {{"Content-Type", "application/json"}});
}

class EngineUploads : public PackageServiceTest {
protected:
    static constexpr auto WAIT = std::chrono::milliseconds(400);

    void SetUp() override {
        PackageServiceTest::SetUp();
        path_ = (fs::path(root_) / "package.zip").string();
        std::ofstream(path_, std::ios::binary) << bytes_.slice(0, bytes_.size());
    }

    // The package sent from an opening of its file, the stall and the answer's wait both shortened.
    Outcome<nlohmann::json> upload(uint16_t port, std::vector<Progress>* heard = nullptr,
                                   std::chrono::milliseconds stall = WAIT, std::chrono::milliseconds answer_wait = WAIT) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        const FetchLimits limits{.engine_stall = stall};
        auto answer = send_to_engine({.port = port, .boot_token = "boot-token-0123"}, "prj_test0001", fd, bytes_.size(),
                                     "pkg.zip", limits, [heard](const Progress& p) { if (heard) heard->push_back(p); },
                                     nullptr, answer_wait);
        close(fd);
        return answer;
    }

    std::string path_;
};

TEST_F(EngineUploads, AnImportIsBoundedBySilenceNotByItsSize) {
    // Released when the import has ended: an engine that stops reading holds on till then.
    std::promise<void> ended;
    const std::shared_future<void> over = ended.get_future().share();
    struct Case {
        std::string name;
        std::function<void(Reply&, std::string&)> take;
        std::string code;  // "" when imported
    };
    const std::vector<Case> cases = {
        // 20 MiB at 8 MiB/s: about 2.5 s of sending, far longer than the answer's wait.
        {"reads slowly but steadily", [](Reply& reply, std::string& taken) {
             take_body(reply, taken, reply.body_left(), 64 * 1024, std::chrono::milliseconds(8));
             answer_job(reply);
         }, ""},
        {"stops reading after 1 MiB", [over](Reply& reply, std::string& taken) {
             take_body(reply, taken, MiB);
             over.wait_for(std::chrono::seconds(30));
         }, "engine_stalled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingEngine engine;
        engine.take = c.take;
        std::vector<Progress> heard;
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = upload(engine.server.port(), &heard);
        const auto took = std::chrono::steady_clock::now() - started;
        if (c.code.empty()) {
            ASSERT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
            EXPECT_EQ((*outcome)["job_id"], "job_steady");
            EXPECT_GT(took, 2 * WAIT);
            const auto content = engine.content();
            ASSERT_TRUE(content.has_value());
            EXPECT_EQ(testing_support::sha256_hex(*content), sha_);
            // Its progress: bytes sent of the size, growing to the whole package.
            ASSERT_GE(heard.size(), 3u);
            for (size_t i = 0; i < heard.size(); ++i) {
                EXPECT_EQ(heard[i].phase, Phase::Upload);
                EXPECT_EQ(heard[i].total, bytes_.size());
                if (i > 0) {
                    EXPECT_GE(heard[i].received, heard[i - 1].received);
                }
            }
            EXPECT_EQ(heard.front().received, 0u);
            EXPECT_EQ(heard.back().received, bytes_.size());
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.failure().code, c.code);
            EXPECT_EQ(outcome.failure().status, 0);
            const std::string& message = outcome.failure().message;
            EXPECT_TRUE(message.starts_with("本机引擎 0.4 秒未接收数据（已发送 ")) << message;
            EXPECT_TRUE(message.ends_with(" / 20971525 字节），导入已停止，请重试")) << message;
            EXPECT_GE(took, WAIT);
            EXPECT_LT(took, std::chrono::seconds(10));
            ended.set_value();
        }
    }
}

// The stall bounds only the sending: once the engine has taken the last byte,
// it has the whole of the answer's wait, however much longer than the stall.
TEST_F(EngineUploads, OnceTheEngineHasTakenTheBodyItHasTheAnswersWait) {
    using std::chrono::milliseconds;
    // Released when the import has ended: an engine that never answers holds on till then.
    std::promise<void> ended;
    const std::shared_future<void> over = ended.get_future().share();
    struct Case {
        std::string name;
        std::function<void(Reply&, std::string&)> take;
        milliseconds answer_wait;
        std::string code;  // "" when imported
    };
    const std::vector<Case> cases = {
        {"answers 2 s after taking the last byte", [](Reply& reply, std::string& taken) {
             take_body(reply, taken, reply.body_left());
             if (reply.pause(std::chrono::seconds(2))) answer_job(reply);
         }, milliseconds(20'000), ""},
        {"takes the whole body and never answers", [over](Reply& reply, std::string& taken) {
             take_body(reply, taken, reply.body_left());
             over.wait_for(std::chrono::seconds(30));
         }, milliseconds(1'000), "timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingEngine engine;
        engine.take = c.take;
        const auto outcome = upload(engine.server.port(), nullptr, milliseconds(300), c.answer_wait);
        if (c.code.empty()) {
            ASSERT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
            EXPECT_EQ((*outcome)["job_id"], "job_steady");
            const auto content = engine.content();
            ASSERT_TRUE(content.has_value());
            EXPECT_EQ(testing_support::sha256_hex(*content), sha_);
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.failure().status, 0);
            EXPECT_EQ(outcome.failure().code, c.code) << outcome.failure().message;
            EXPECT_EQ(outcome.failure().message, "本机引擎响应超时");
            ended.set_value();
        }
    }
}

TEST_F(EngineUploads, AnEngineThatRefusesOrLeavesIsHeardAsItself) {
    struct Case {
        std::string name;
        std::function<void(Reply&, std::string&)> take;
        int status;
        std::string code, message;  // the message's start
    };
    const std::vector<Case> cases = {
        {"413 after 1 MiB, then closes", [](Reply& reply, std::string& taken) {
             take_body(reply, taken, MiB);
             reply.send_answer(413, R"({"detail":{"code":"package_too_large","message":"数据包超过本机引擎的上限"}})",
                               {{"Content-Type", "application/json"}, {"Connection", "close"}});
             reply.close();
         }, 413, "package_too_large", "数据包超过本机引擎的上限"},
        {"401 with Connection: close, reading nothing", [](Reply& reply, std::string&) {
             reply.send_answer(401, R"({"detail":{"code":"invalid_boot_token","message":"启动令牌无效"}})",
                               {{"Content-Type", "application/json"}, {"Connection", "close"}});
             reply.close();
         }, 401, "invalid_boot_token", "启动令牌无效"},
        {"closes half-way without an answer", [](Reply& reply, std::string& taken) {
             take_body(reply, taken, MiB);
             reply.close();
         }, 0, "engine_disconnected", "本机引擎在接收数据包时断开（已发送 "},
        {"closes after the whole body without an answer", [](Reply& reply, std::string& taken) {
             take_body(reply, taken, reply.body_left());
             reply.close();
         }, 0, "engine_disconnected", "本机引擎收下数据包后未作答便断开了连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingEngine engine;
        engine.take = c.take;
        const auto outcome = upload(engine.server.port());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure().status, c.status);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_TRUE(outcome.failure().message.starts_with(c.message)) << outcome.failure().message;
        EXPECT_NE(outcome.failure().code, "engine_unreachable");
    }
}

// The engine's answer is read by its framing: an interim answer counts once
// its head is whole, a chunked body ends at its last chunk, and an answer
// that ends before its body does is not taken for a whole one.
TEST_F(EngineUploads, TheEnginesAnswerIsReadByItsFraming) {
    const std::string job = R"({"job_id":"job_steady","status":"queued"})";  // 41 bytes
    const std::string chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        std::string before;               // sent before the engine takes the body
        std::vector<std::string> pieces;  // sent one by one once it has, then the connection closes
        std::string message;              // of the failure; "" when imported
        int status = 0;
        std::string code = "engine_disconnected";
    };
    const std::vector<Case> cases = {
        {"an interim answer whose head comes half before and half after the body",
         "HTTP/1.1 100 Cont", {"inue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 41\r\n\r\n" + job}, ""},
        {"a chunked answer in small pieces", "",
         {chunked_head, "5\r\n", job.substr(0, 5), "\r\n", "24;ext=1\r\n" + job.substr(5, 20), job.substr(25),
          "\r\n0\r\n", "\r\n"}, ""},
        {"a chunked answer with a malformed size line", "",
         {chunked_head + "29\r\n" + job + "\r\nnot a size\r\n"},
         "本机引擎的回答无法读取（HTTP 200 · 分块格式有误，已收到 41 字节），请重试", 200, "invalid_response"},
        {"a chunked answer cut short", "", {chunked_head + "29\r\n" + job.substr(0, 30)},
         "本机引擎的回答未收完便断开了连接（HTTP 200 · 已收到 30 字节），请重试"},
        {"an answer of known length cut short", "",
         {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n" + job},
         "本机引擎的回答未收完便断开了连接（HTTP 200 · 已收到 41 / 60 字节），请重试"},
        {"an answer that is not HTTP", "", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"},
         "本机引擎的回答无法读取（不是 HTTP 回答），请重试", 0, "invalid_response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingEngine engine;
        engine.take = [&c](Reply& reply, std::string& taken) {
            if (!c.before.empty()) reply.send(c.before);
            take_body(reply, taken, reply.body_left());
            for (const std::string& piece : c.pieces) reply.send(piece);
            reply.close();
        };
        const auto outcome = upload(engine.server.port());
        if (c.message.empty()) {
            EXPECT_TRUE(outcome.ok()) << outcome.failure().code << " " << outcome.failure().message;
            if (outcome.ok()) {
                EXPECT_EQ(*outcome, nlohmann::json::parse(job));
            }
        } else if (outcome.ok()) {
            ADD_FAILURE() << "imported with " << outcome->dump();
        } else {
            EXPECT_EQ(outcome.failure().status, c.status);
            EXPECT_EQ(outcome.failure().code, c.code);
            EXPECT_EQ(outcome.failure().message, c.message);
        }
    }
}

// However the engine's answer is split across reads, even a byte at a time,
// it reads the same, and it is settled as soon as its framing says it ends.
TEST(EngineAnswers, AnAnswerReadsTheSameInWhateverPiecesItComes) {
    using State = AnswerReader::State;
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        State state;          // once the connection has ended
        bool settled_before;  // already before it ended
        int status;
        std::string body, fault;
    };
    const std::vector<Case> cases = {
        {"interim answers, then one of known length",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: b\r\n\r\n"
         "HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\n{\"id\":\"j\"}",
         State::Whole, true, 201, R"({"id":"j"})", ""},
        {"chunked, with an extension and a trailer",
         chunked + "4;name=value\r\n{\"id\r\n6 \r\n\":\"j\"}\r\n0\r\nX-Trailer: t\r\n\r\n", State::Whole, true,
         200, R"({"id":"j"})", ""},
        {"chunked, a malformed size line", chunked + "4\r\n{\"id\r\n0x4\r\n\":1}\r\n0\r\n\r\n", State::Broken, true,
         200, "{\"id", "HTTP 200 · 分块格式有误，已收到 4 字节"},
        {"chunked, a chunk longer than its size", chunked + "2\r\n{}}\r\n0\r\n\r\n", State::Broken, true, 200, "{}",
         "HTTP 200 · 分块格式有误，已收到 2 字节"},
        {"chunked, cut short", chunked + "10\r\n{\"id\"", State::Cut, false, 200, "{\"id\"", ""},
        {"known length, cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nboo", State::Cut, false, 500,
         "boo", ""},
        {"no length: the body ends with the connection", "HTTP/1.0 200 OK\r\n\r\n{}", State::Whole, false, 200, "{}",
         ""},
        {"a body past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789abcdefghij", State::Whole,
         true, 200, "0123456789abcdef", ""},
        {"204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", State::Whole, true, 204, "", ""},
        {"half of an interim head", "HTTP/1.1 100 Cont", State::Head, false, 0, "", ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", State::Broken, true, 0, "", "不是 HTTP 回答"},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {c.bytes.size(), size_t{1}}) {
            SCOPED_TRACE(c.name + (piece == 1 ? ", a byte at a time" : ", whole"));
            AnswerReader answer(16);  // bytes of the body kept
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                answer.add(std::string_view(c.bytes).substr(at, piece));
            EXPECT_EQ(answer.settled(), c.settled_before);
            answer.end();
            EXPECT_EQ(answer.state(), c.state);
            EXPECT_EQ(answer.status(), c.status);
            EXPECT_EQ(answer.body(), c.body);
            EXPECT_EQ(answer.fault(), c.fault);
        }
    }
}

// A file put at the package's name while the import checks it is never what
// the engine gets as the checked package.
TEST_F(PackageServiceTest, TheEngineGetsTheBytesThatWereChecked) {
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    const auto stored = download(job(ref()));
    ASSERT_TRUE(stored.ok());
    const PackageBytes other(bytes_.size(), 2);
    const std::string other_path = package_location(root_, ref()).dir + "/.other";
    std::ofstream(other_path, std::ios::binary) << other.slice(0, other.size());
    std::atomic<bool> swapped = false;
    std::promise<Outcome<Imported>> imported;
    service.import_to_engine(
        ref(),
        [&](const Progress& p) {
            if (p.phase == Phase::Check && !swapped.exchange(true)) {
                EXPECT_EQ(rename(other_path.c_str(), stored->path.c_str()), 0);
            }
        },
        [&](const Outcome<Imported>& o) { imported.set_value(o); });
    auto future = imported.get_future();
    const auto outcome = wait_for(future);
    ASSERT_TRUE(swapped) << "the file was put in place during the check";
    ASSERT_EQ(testing_support::sha256_hex(testing_support::read_file(stored->path)), other.sha256());
    if (!outcome.ok()) return;  // refusing to send is sound too
    const auto received = engine.server.requests();
    ASSERT_EQ(received.size(), 1u);
    const auto part = testing_support::only_form_part(received[0]);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(testing_support::sha256_hex(part->content), sha_) << "the engine got the bytes that were checked";
    EXPECT_EQ(outcome->download.sha256, sha_);
}

// A listener that keeps each progress report a worker thread gives, in order.
ProgressFn kept_in(std::vector<Progress>& heard) {
    return [&heard, lock = std::make_shared<std::mutex>()](const Progress& p) {
        std::lock_guard hold(*lock);
        heard.push_back(p);
    };
}

// An import and a copy of a stored package show their check; the import then its upload.
TEST_F(PackageServiceTest, AnImportOfAStoredPackageReportsItsCheckThenItsUpload) {
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    ASSERT_TRUE(download(job(ref())).ok());
    server_.clear_requests();

    std::vector<Progress> heard;
    const ProgressFn hear = kept_in(heard);
    std::promise<Outcome<Imported>> imported;
    service.import_to_engine(ref(), hear, [&](const Outcome<Imported>& o) { imported.set_value(o); });
    auto future = imported.get_future();
    ASSERT_TRUE(wait_for(future).ok());
    EXPECT_TRUE(server_.requests().empty());
    const auto first_upload =
        std::find_if(heard.begin(), heard.end(), [](const Progress& p) { return p.phase != Phase::Check; });
    ASSERT_NE(first_upload, heard.begin()) << "checked first";
    ASSERT_NE(first_upload, heard.end()) << "then uploaded";
    EXPECT_EQ(std::prev(first_upload)->received, bytes_.size());
    EXPECT_TRUE(std::all_of(first_upload, heard.end(), [](const Progress& p) { return p.phase == Phase::Upload; }));
    EXPECT_EQ(heard.back().received, bytes_.size());
    for (const Progress& p : heard) EXPECT_EQ(p.total, bytes_.size());

    heard.clear();
    std::promise<Outcome<StoredPackage>> found;
    service.find_stored(ref(), hear, [&](const Outcome<StoredPackage>& o) { found.set_value(o); });
    auto found_future = found.get_future();
    ASSERT_TRUE(wait_for(found_future).ok());
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](const Progress& p) { return p.phase == Phase::Check; }));
    EXPECT_EQ(heard.back().received, bytes_.size());
}

// An import that must download the package first shows the download, then
// its check of the stored file and its upload.
TEST_F(PackageServiceTest, AnImportThatMustDownloadFirstShowsTheDownloadThenItsCheckAndUpload) {
    FakeEngine engine;
    PackageService service(settings(engine.server.port()));
    std::vector<Progress> heard;
    const ProgressFn hear = kept_in(heard);
    std::promise<Outcome<Imported>> imported;
    service.import_to_engine(ref(), hear, [&](const Outcome<Imported>& o) { imported.set_value(o); });
    auto future = imported.get_future();
    ASSERT_TRUE(wait_for(future).ok());
    EXPECT_EQ(ranges_asked().size(), 3u) << "downloaded first";
    std::vector<std::string> phases;  // in the order heard, a run of one phase once
    for (const Progress& p : heard)
        if (phases.empty() || phases.back() != phase_name(p.phase)) phases.push_back(phase_name(p.phase));
    EXPECT_EQ(phases, (std::vector<std::string>{"download", "check", "upload"}));
    const auto downloaded =
        std::find_if(heard.rbegin(), heard.rend(), [](const Progress& p) { return p.phase == Phase::Download; });
    ASSERT_NE(downloaded, heard.rend());
    EXPECT_EQ(downloaded->received, bytes_.size());
    EXPECT_EQ(downloaded->total, bytes_.size());
}

// The functions that open stored files never open one through a symbolic
// link: what it leads to is neither hashed, made read-only nor copied.
TEST(PackageFiles, AStoredFileThatIsALinkIsNeitherHashedNorCopiedThroughIt) {
    char made[] = "/tmp/corvanta-link-XXXXXX";
    const fs::path dir = mkdtemp(made);
    const fs::path outside = dir / "outside.zip";
    const std::string bytes = "the package's bytes, elsewhere";
    std::ofstream(outside, std::ios::binary) << bytes;
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    fs::create_directories(dir / "store");
    fs::create_directories(dir / "out");
    fs::create_symlink(outside, dir / "store" / "pkg.zip");

    const auto checked = check_stored_file(dir / "store" / "pkg.zip", testing_support::sha256_hex(bytes), bytes.size(),
                                           nullptr);
    EXPECT_FALSE(checked.ok()) << "hashed through the link";
    EXPECT_EQ(mode_of(outside), 0644u) << "made read-only through the link";
    const auto copied = copy_under_free_name(dir / "store" / "pkg.zip", dir / "out", "pkg.zip", nullptr);
    EXPECT_FALSE(copied.ok()) << "copied through the link";
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    fs::remove_all(dir);
}

TEST(PackageFiles, CopiesTakeAFreeNameAndAFailedCopyLeavesNothing) {
    char made[] = "/tmp/corvanta-copy-XXXXXX";
    const fs::path dir = mkdtemp(made);
    const fs::path source = dir / "pkg.zip";
    std::ofstream(source) << "package bytes";
    fs::create_directories(dir / "out");
    const auto first = copy_under_free_name(source, dir / "out", "pkg.zip", nullptr);
    const auto second = copy_under_free_name(source, dir / "out", "pkg.zip", nullptr);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, (dir / "out" / "pkg.zip").string());
    EXPECT_EQ(*second, (dir / "out" / "pkg (1).zip").string());
    EXPECT_EQ(testing_support::read_file(*second), "package bytes");

    EXPECT_FALSE(copy_under_free_name(source, dir / "missing", "pkg.zip", nullptr).ok());
    EXPECT_FALSE(fs::exists(dir / "missing"));
    g_autoptr(GCancellable) cancelled = g_cancellable_new();
    g_cancellable_cancel(cancelled);
    EXPECT_FALSE(copy_under_free_name(source, dir / "out", "pkg.zip", cancelled).ok());
    EXPECT_FALSE(fs::exists(dir / "out" / "pkg (2).zip"));

    // A link whose target is gone still takes its name, and is left as it is.
    fs::create_symlink(dir / "gone.zip", dir / "out" / "pkg (2).zip");
    const auto past_link = copy_under_free_name(source, dir / "out", "pkg.zip", nullptr);
    ASSERT_TRUE(past_link.ok()) << past_link.error();
    EXPECT_EQ(*past_link, (dir / "out" / "pkg (3).zip").string());
    EXPECT_FALSE(fs::exists(dir / "gone.zip"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvanta
