#pragma once
// The package work of one application: downloads and imports into the
// engine (one of each per package at a time: a second call for a package
// under way joins it and gets its answer), copies, each on a worker thread of
// its own, and the stop at the end of the application, which cancels them all
// and waits for them.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "package/download.hpp"
#include "package/location.hpp"
#include "package/outcome.hpp"
#include "package/upload.hpp"
#include "util/result.hpp"

typedef struct _GCancellable GCancellable;

namespace corvanta::package {

struct ServiceSettings {
    std::string data_root;
    std::string platform_base;  // the platform's API base
    EngineAddress engine;
    FetchLimits limits;
};

struct Imported {
    nlohmann::json answer;  // the engine's
    StoredPackage download;
};

// The callers waiting for each piece of work under way, by the work's key:
// the first caller starts the work, later ones join it, and all get its answer.
template <typename T>
class Waiters {
public:
    using Done = std::function<void(const Outcome<T>&)>;

    // True when `done` is the first for `key`: the caller starts the work.
    bool join(const std::string& key, Done done) {
        std::lock_guard hold(lock_);
        auto& waiting = waiting_[key];
        waiting.push_back(std::move(done));
        return waiting.size() == 1;
    }

    // Answers everyone waiting for `key`; the next call for it starts anew.
    void answer(const std::string& key, const Outcome<T>& outcome) {
        std::vector<Done> waiting;
        {
            std::lock_guard hold(lock_);
            waiting = std::move(waiting_[key]);
            waiting_.erase(key);
        }
        for (const auto& done : waiting) done(outcome);
    }

private:
    std::mutex lock_;
    std::map<std::string, std::vector<Done>> waiting_;
};

class PackageService {
public:
    explicit PackageService(ServiceSettings settings);
    ~PackageService() { stop(); }
    PackageService(const PackageService&) = delete;
    PackageService& operator=(const PackageService&) = delete;

    const ServiceSettings& settings() const { return settings_; }
    PackageLocation location(const PackageRef& ref) const { return package_location(settings_.data_root, ref); }

    // Each callback below runs on a worker thread.
    using DownloadDone = std::function<void(const Outcome<StoredPackage>&)>;
    // Stores the package (or finds it stored); `progress` reports a download
    // that this call starts. A call for a package under way waits for it and
    // gets its answer.
    void download(const PackageRef& ref, ProgressFn progress, DownloadDone done);

    using ImportDone = std::function<void(const Outcome<Imported>&)>;
    // Downloads the package as above unless it is stored, then hands it to the
    // engine through the one opening of the file that was hashed (Phase::Check,
    // then Phase::Upload progress). A call for a package whose import is under
    // way waits for it and gets its answer: the engine is sent the package once.
    void import_to_engine(const PackageRef& ref, ProgressFn progress, ImportDone done);

    // The stored file that is the package, its size and digest checked (the
    // newest such; `progress` hears the hashing); else the failure "no_package".
    void find_stored(const PackageRef& ref, ProgressFn progress, DownloadDone done);

    // Copies a stored file into `folder` under a free name; the path written.
    void copy(const std::string& source, const std::string& folder, std::function<void(const Result<std::string>&)> done);

    // Cancels every piece of work and waits for it to end (partial files stay).
    // Work asked for afterwards ends at once as cancelled.
    void stop();

private:
    // Runs `body` on a worker thread with a cancellable that stop() cancels;
    // false when the service has stopped or no thread could be started.
    bool spawn(std::function<void(GCancellable*)> body);
    // The import's work on its worker: the stored package (downloaded first
    // when there is none), sent to the engine.
    Outcome<Imported> run_import(const PackageRef& ref, const ProgressFn& progress, GCancellable* cancel);

    ServiceSettings settings_;
    std::mutex lock_;
    std::condition_variable idle_;
    bool stopped_ = false;
    std::set<GCancellable*> running_;
    // Work under way, by the package's partial file.
    Waiters<StoredPackage> downloads_;
    Waiters<Imported> imports_;
};

}  // namespace corvanta::package
