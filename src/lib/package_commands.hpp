#pragma once
// The package commands of the main window: package_download, package_copy
// and package_import. Each answers later, {ok: true, …} or {ok: false,
// error}, while the work runs on the package service's workers; progress
// reaches the main window as the event "corvanta:package-progress".
#include <optional>

#include "desktop/app.hpp"
#include "package/location.hpp"
#include "package/download.hpp"

namespace corvanta {

// {projectId, datasetId, packageId, sha256, size[, token]}: the digest is
// lower-cased; the token (string or null) is read only when `with_token`.
Result<package::PackageRef> package_ref_arg(const desktop::Invocation& call, bool with_token);

// window.dispatchEvent(new CustomEvent('corvanta:package-progress', {detail: …}))
std::string package_progress_script(const package::PackageRef& ref, const package::Progress& progress);

desktop::CommandReply package_download(const desktop::App& app, const desktop::Invocation& call);
desktop::CommandReply package_copy(const desktop::App& app, const desktop::Invocation& call);
desktop::CommandReply package_import(const desktop::App& app, const desktop::Invocation& call);

}  // namespace corvanta
