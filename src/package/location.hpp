#pragma once
// Where a delivery package is kept on this machine, and the names it is kept
// under. Every segment made from an id or a server's file name is made safe,
// so that no id leads outside the data root.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::package {

// What the page names a package by.
struct PackageRef {
    std::string project_id;
    std::string dataset_id;  // the platform's dataset id
    std::string package_id;  // "" when the card has none
    std::string sha256;      // the delivery descriptor's digest, lower-cased
    uint64_t size = 0;       // the descriptor's size in bytes; 0 when unknown
    std::optional<std::string> token;  // the user's bearer token; kept in memory only
};

// One path segment: "/", "\", "%", control characters, bytes that are not
// UTF-8 and a leading "." are percent-encoded (so distinct ids stay
// distinct, and no segment is ".", ".." or hidden); "" becomes "_"; at most
// 200 bytes. A longer one is cut at a whole character and ends with "%~",
// 16 hex digits of the whole id's SHA-256 and the id's extension (up to 16
// bytes with its "."), so that ids alike in their first 200 bytes stay
// distinct and a file name keeps its kind.
std::string safe_segment(std::string_view id);

// Up to 20 characters unchanged; longer: the first 10, "…", the last 8.
std::string abbreviated_hash(std::string_view hash);

// The file name a Content-Disposition header gives, preferring its
// `filename*=UTF-8''…` form over `filename=`; else `fallback`. Not yet safe.
std::string file_name_from_disposition(const std::optional<std::string>& header, std::string_view fallback);

// "{package id, else dataset id}.zip"
std::string fallback_file_name(const PackageRef& ref);

// One segment of an address, encoded as the page's encodeURIComponent does it.
std::string url_component(std::string_view text);

// {platform API base}/research/datasets/{dataset id, URL-encoded}/download/content
std::string content_url(std::string_view platform_base, std::string_view dataset_id);

// The package's authoritative directory:
// {data root}/projects/{project}/datasets/{package id, else the abbreviated hash}/
struct PackageLocation {
    std::string dir;           // absolute, without a final "/"
    std::string relative_dir;  // "projects/<p>/datasets/<d>/", as shown to the user
};
PackageLocation package_location(std::string_view data_root, const PackageRef& ref);

// The partial file of a download under way in `dir`, named after the digest
// it is meant to have. Safe names never start with ".", so no finished file
// can take its name.
std::string partial_path(const std::string& dir, std::string_view sha256);

}  // namespace corvanta::package
