/*
 * Builds artifact-store addresses and checks whether a newer build is published. The check fetches
 * `{base}/latest/manifest.json`, with one timeout used for both connecting and the whole request
 * and a 64 KiB body cap. It reads the manifest's `version` member through the strict JSON reader
 * and compares that version with this build's. The built-in version and the published one both go
 * through parse_version, so a malformed value on either side fails the check with context.
 */
#include "commons/updates/updates.h"

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "commons/updates/version.h"
#include "platform/http/client.h"
#include "platform/json/strict_json.h"

namespace tessaly {
namespace {

constexpr std::string_view k_store_path = "/dev-wqo-installer-ui";
constexpr std::string_view k_platform = "linux-x86_64";
// Cap on the manifest body handed to the HTTP client, so a huge response cannot be read into
// memory whole.
constexpr std::size_t k_manifest_cap = 64 * 1024;
constexpr std::size_t k_max_manifest_depth = 64;

std::string base_url() {
  return std::string(settings::k_update_origin) + std::string(k_store_path);
}

std::string_view artifact_name(ArtifactKind kind) {
  return kind == ArtifactKind::Cli ? "tessaly-installer-cli" : "tessaly-installer.AppImage";
}

std::string download_url(std::string_view base, ArtifactKind kind) {
  return fmt::format("{}/latest/{}/{}", base, k_platform, artifact_name(kind));
}

// The manifest's `version`: a JSON object whose `version` member is a string given once.
Result<std::string> manifest_version(const std::string& body) {
  const StrictJsonOptions options{.max_depth = k_max_manifest_depth,
                                  .unique_member = [](std::size_t depth, std::string_view name) {
                                    // Only the top-level `version` member is marked as one that
                                    // must appear once; repeated names elsewhere, or at deeper
                                    // levels, are not flagged by this predicate.
                                    return depth == 1 && name == "version";
                                  }};
  TRY_ASSIGN(const nlohmann::json manifest, read_json_strict(body, options),
             "Failed to parse the manifest");
  if (!manifest.is_object()) return Error("Failed to parse the manifest: expected a JSON object");
  const auto found = manifest.find("version");
  if (found == manifest.end())
    return Error("Failed to parse the manifest: missing field `version`");
  if (!found->is_string()) {
    return Error("Failed to parse the manifest: invalid type for `version`, expected a string");
  }
  return found->get<std::string>();
}

}  // namespace

std::string artifact_download_url(ArtifactKind kind) { return download_url(base_url(), kind); }

Result<std::optional<std::string>> check_for_updates(ArtifactKind kind) {
  // The production path uses a fixed 10-second timeout and the build's own version string, and
  // leaves `protocols` at its default.
  return check_for_updates(kind, base_url(), std::chrono::seconds(10), settings::k_version);
}

Result<std::optional<std::string>> check_for_updates(ArtifactKind kind, std::string_view base,
                                                     std::chrono::milliseconds timeout,
                                                     std::string_view built_in_version,
                                                     std::string_view protocols) {
  // The built-in version is parsed before any network traffic, so a bad baked-in value fails
  // without a request.
  TRY_ASSIGN(const Version current, parse_version(built_in_version),
             "version baked from CI_COMMIT_TAG");

  const std::string url = fmt::format("{}/latest/manifest.json", base);
  http::Options options;
  options.total_timeout = timeout;
  options.connect_timeout = timeout;
  options.max_body_bytes = k_manifest_cap;
  options.protocols = std::string(protocols);
  const http::Client client(options);
  auto response = client.get(url);
  if (!response) {
    return Error::format("Failed to fetch {}: {}", url, response.error().root_cause());
  }
  // Only 4xx and 5xx statuses count as failures here; any other status goes on to manifest
  // parsing.
  if (response->status >= 400 && response->status <= 599) {
    return Error::format("HTTP status {} from {}", response->status, url);
  }
  TRY_ASSIGN(const std::string published_text, manifest_version(response->body));
  TRY_ASSIGN(const Version published, parse_version(published_text), "version from manifest");
  // Only a strictly newer published version yields an address. An equal version gives none, and so
  // does an older one. Build metadata takes part in the ordering, so "1.2.3+b" ranks above
  // "1.2.3".
  if (published > current) return std::optional<std::string>(download_url(base, kind));
  return std::optional<std::string>();
}

}  // namespace tessaly
