#pragma once
// The update check: is a newer build of this program published in the artifact store?

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly {

enum class ArtifactKind { Cli, Desktop };

// "{base}/latest/linux-x86_64/{name}".
std::string artifact_download_url(ArtifactKind kind);

// The download address of the artifact when the published version is newer than this build's;
// none when it is not; an error (with context) when the check fails.
Result<std::optional<std::string>> check_for_updates(ArtifactKind kind);

// The same against another store, for tests: `base_url` is the artifact store's base address.
Result<std::optional<std::string>> check_for_updates(ArtifactKind kind, std::string_view base_url,
                                                     std::chrono::milliseconds timeout,
                                                     std::string_view built_in_version,
                                                     std::string_view protocols = "https");

}  // namespace tessaly
