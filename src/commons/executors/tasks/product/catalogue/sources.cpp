#include "commons/executors/tasks/product/catalogue/sources.h"

#include <fmt/format.h>

#include <cstring>

#include "assets/bundles.h"
#include "commons/config/overrides.h"
#include "support/env.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly::catalogue {

namespace {

constexpr const char* k_env_name = "INSTALLER_BUNDLE";
// A catalogue is text for people to write; far larger files are a mistake.
constexpr std::size_t k_max_catalogue_bytes = std::size_t{64} << 20;

// The OS text alone ("No such file or directory"), or the reader's own reason.
std::string failure_text(const Error& error) {
  if (error.os_error() != 0) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not point into buffer.
    return strerror_r(error.os_error(), buffer, sizeof buffer);
  }
  return error.root_cause();
}

Result<CatalogueText> read_source(const std::filesystem::path& path, std::string_view source) {
  std::string origin = fmt::format("'{}' (from {})", path.native(), source);
  Result<std::string> text = read_file(path, k_max_catalogue_bytes);
  if (!text) return Error::format("{}: {}", failure_text(text.error()), origin);
  if (!is_valid_utf8(*text)) {
    return Error::format("stream did not contain valid UTF-8: {}", origin);
  }
  return CatalogueText{std::move(*text), std::move(origin)};
}

}  // namespace

std::string_view embedded_bundle_catalogue() { return assets::bundles::k_catalogue_yaml; }

CatalogueSources process_catalogue_sources() {
  CatalogueSources sources;
  if (const std::filesystem::path* path = config::bundle_path_override().get()) {
    sources.override_path = *path;
  }
  sources.env_value = env_var_bytes(k_env_name);
  sources.embedded = embedded_bundle_catalogue();
  return sources;
}

Result<CatalogueText> read_bundle_catalogue(const CatalogueSources& sources) {
  if (sources.override_path) {
    return read_source(*sources.override_path, "--bundle");
  }
  if (sources.env_value) {
    return read_source(std::filesystem::path(*sources.env_value), k_env_name);
  }
  return CatalogueText{std::string(sources.embedded), std::nullopt};
}

}  // namespace tessaly::catalogue
