#pragma once
// Where the catalogue text comes from, first that applies: the file given with --bundle, else the
// file named by INSTALLER_BUNDLE (set counts, even empty; the raw bytes are the path, no "~"),
// else the embedded catalogue. A read failure ends the reading: no later source is tried.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly::catalogue {

struct CatalogueSources {
  std::optional<std::filesystem::path> override_path;  // --bundle
  std::optional<std::string> env_value;                // INSTALLER_BUNDLE
  std::string_view embedded;                           // the built-in catalogue text
};

// The built-in catalogue text (the registry host filled in at build time).
std::string_view embedded_bundle_catalogue();

// The sources of this process: the --bundle cell, INSTALLER_BUNDLE, the embedded text.
CatalogueSources process_catalogue_sources();

// The text of the first source, and for a file where it came from: "'bundle.yaml' (from
// INSTALLER_BUNDLE)" or "… (from --bundle)"; none for the embedded text.
struct CatalogueText {
  std::string text;
  std::optional<std::string> origin;
};

// The text of the first source. A read failure's message is the OS text and the origin:
// "No such file or directory: 'bundle.yaml' (from INSTALLER_BUNDLE)"; text that is not UTF-8:
// "stream did not contain valid UTF-8: …". A directory fails on read. Nothing is cached or
// logged.
Result<CatalogueText> read_bundle_catalogue(const CatalogueSources& sources);

}  // namespace tessaly::catalogue
