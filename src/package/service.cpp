/*
 * Runs each piece of package work (download, import into the engine, lookup of a stored package,
 * copy) on a detached worker thread with its own GCancellable, kept in `running_` under `lock_`
 * until the worker ends. Downloads and imports are keyed by the package's partial-file path, so a
 * second call for the same key joins the first through `Waiters` and gets the same answer. Each
 * worker's exceptions become internal failures through `guarded`, so every callback is still
 * answered. An import may call `download` from its own worker and block until another worker
 * answers it. `stop` cancels every registered cancellable and waits for `running_` to empty.
 */
#include "package/service.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>

#include "package/files.hpp"
#include "package/http.hpp"
#include "util/thread.hpp"

namespace corvanta::package {

namespace {

constexpr size_t WORKER_STACK = 2 * 1024 * 1024;
// At the end of the application: how long stopped work may take to let go.
constexpr auto STOP_WAIT = std::chrono::seconds(10);

// Logs the exception text to stderr and carries it as the failure's message.
Failure thrown(const std::string& what) {
    std::fprintf(stderr, "[shell] package work failed on an exception: %s\n", what.c_str());
    return internal_failure(what);
}

// The outcome of `work`; should it throw, the internal failure with what it
// threw, so that its call is answered and the application goes on.
template <typename T, typename Work>
Outcome<T> guarded(const Work& work) {
    try {
        return work();
    } catch (const std::exception& error) {
        return thrown(error.what());
    } catch (...) {
        return thrown("unknown exception");
    }
}

}  // namespace

PackageService::PackageService(ServiceSettings settings) : settings_(std::move(settings)) {
    // Before any worker starts.
    prepare_http_types();
}

// The `stopped_` check and the insert share one lock, so either `stop` finds this cancellable in
// `running_` and cancels it, or this call sees `stopped_` and refuses; no work can slip in
// between.
bool PackageService::spawn(std::function<void(GCancellable*)> body) {
    GCancellable* cancel = g_cancellable_new();
    {
        std::lock_guard hold(lock_);
        if (stopped_) {
            g_object_unref(cancel);
            return false;
        }
        running_.insert(cancel);
    }
    // Runs on the worker once `body` returns: it drops the entry and wakes `stop`, which waits on
    // `idle_` for `running_` to empty.
    auto finished = [this, cancel] {
        std::lock_guard hold(lock_);
        running_.erase(cancel);
        g_object_unref(cancel);
        idle_.notify_all();
    };
    auto started = spawn_detached(WORKER_STACK, [body = std::move(body), cancel, finished] {
        body(cancel);
        finished();
    });
    // With no thread started, the entry is released here; left in `running_`, it would hold `stop`
    // for the whole `STOP_WAIT`.
    if (!started) finished();
    return started.ok();
}

void PackageService::download(const PackageRef& ref, ProgressFn progress, DownloadDone done) {
    const PackageLocation where = location(ref);
    const std::string key = partial_path(where.dir, ref.sha256);
    // False when a download with this key is already under way: `done` is then queued and answered
    // when that download ends.
    if (!downloads_.join(key, std::move(done))) return;
    DownloadJob job{.url = content_url(settings_.platform_base, ref.dataset_id),
                    .token = ref.token,
                    .sha256 = ref.sha256,
                    .size = ref.size,
                    .location = where,
                    .fallback_name = fallback_file_name(ref),
                    .limits = settings_.limits};
    // Answers every joined caller and frees the key, so the next call for this package starts a
    // new download.
    auto answer_all = [this, key](const Outcome<StoredPackage>& outcome) { downloads_.answer(key, outcome); };
    const bool started = spawn([job = std::move(job), progress = std::move(progress), answer_all](GCancellable* cancel) {
        answer_all(guarded<StoredPackage>([&] { return download_package(job, progress, cancel); }));
    });
    // When the service has stopped or no thread started, every caller joined so far is answered as
    // cancelled and the key is freed.
    if (!started) answer_all(cancelled_failure());
}

namespace {

Failure no_package() {
    return {.status = 0, .code = "no_package", .message = "本机没有与交付描述一致的数据包，请重新下载"};
}

}  // namespace

void PackageService::import_to_engine(const PackageRef& ref, ProgressFn progress, ImportDone done) {
    const std::string key = partial_path(location(ref).dir, ref.sha256);
    if (!imports_.join(key, std::move(done))) return;
    auto answer_all = [this, key](const Outcome<Imported>& outcome) { imports_.answer(key, outcome); };
    const bool started = spawn([this, ref, progress = std::move(progress), answer_all](GCancellable* cancel) {
        answer_all(guarded<Imported>([&] { return run_import(ref, progress, cancel); }));
    });
    if (!started) answer_all(cancelled_failure());
}

Outcome<Imported> PackageService::run_import(const PackageRef& ref, const ProgressFn& progress, GCancellable* cancel) {
    const PackageLocation where = location(ref);
    const HashProgressFn checked = check_progress(progress, settings_.limits.progress_every);
    // The engine is sent the bytes that were hashed: the file is read through
    // the one opening that was checked, whatever its name leads to meanwhile.
    OpenFile file;
    auto stored = package::find_stored(where, ref.sha256, ref.size, cancel, checked, &file);
    std::optional<StoredPackage> package = stored;
    // The promise is always set: by the worker that `download` starts or joins, or synchronously
    // when `download` cannot spawn. The search is then repeated so that `file` is the opening that
    // was hashed after the download.
    if (!stored && !g_cancellable_is_cancelled(cancel)) {
        std::promise<Outcome<StoredPackage>> fetched;
        download(ref, progress, [&fetched](const Outcome<StoredPackage>& outcome) { fetched.set_value(outcome); });
        const Outcome<StoredPackage> downloaded = fetched.get_future().get();
        if (!downloaded) return downloaded.failure();
        stored = package::find_stored(where, ref.sha256, ref.size, cancel, checked, &file);
        package = *downloaded;
        if (stored) {
            package->path = stored->path;
            package->name = stored->name;
        }
    }
    if (g_cancellable_is_cancelled(cancel)) return cancelled_failure();
    // An empty `file` means no opened file passed the size and digest checks.
    if (!stored || !file) return no_package();
    auto answer = send_to_engine(settings_.engine, ref.project_id, file.fd(), package->size, package->name,
                                 settings_.limits, progress, cancel);
    if (!answer) return answer.failure();
    return Imported{*answer, *package};
}

void PackageService::find_stored(const PackageRef& ref, ProgressFn progress, DownloadDone done) {
    // Lookups are not joined: each call hashes the candidate files again on its own worker.
    const bool started = spawn([this, where = location(ref), ref, progress = std::move(progress), done](GCancellable* cancel) {
        done(guarded<StoredPackage>([&]() -> Outcome<StoredPackage> {
            const HashProgressFn checked = check_progress(progress, settings_.limits.progress_every);
            auto stored = package::find_stored(where, ref.sha256, ref.size, cancel, checked);
            if (stored) return *stored;
            return g_cancellable_is_cancelled(cancel) ? cancelled_failure() : no_package();
        }));
    });
    if (!started) done(cancelled_failure());
}

void PackageService::copy(const std::string& source, const std::string& folder,
                          std::function<void(const Result<std::string>&)> done) {
    const std::string name = std::filesystem::path(source).filename().string();
    const bool started = spawn([source, folder, name, done](GCancellable* cancel) {
        const auto copied = guarded<std::string>([&]() -> Outcome<std::string> {
            auto path = copy_under_free_name(source, folder, name, cancel);
            if (!path) return io_failure(path.error());
            return *path;
        });
        // Only the failure's message reaches the caller; its code and status are dropped.
        done(copied ? Result<std::string>(*copied) : Error{copied.failure().message});
    });
    if (!started) done(Error{"已停止"});
}

// Also called from the destructor. `stopped_` is set first, so no new work can register.
// `wait_for` releases the lock while it waits, which lets finishing workers remove their entries.
// It returns after `STOP_WAIT` even if work is still running.
void PackageService::stop() {
    std::unique_lock hold(lock_);
    stopped_ = true;
    for (GCancellable* cancel : running_) g_cancellable_cancel(cancel);
    idle_.wait_for(hold, STOP_WAIT, [this] { return running_.empty(); });
}

}  // namespace corvanta::package
