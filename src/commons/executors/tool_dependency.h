#pragma once
// How one external tool is found, checked and obtained, and the four tools the steps declare.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

// Where a missing or unusable tool comes from; each variant carries one text.
struct ArchiveUrl {
  std::string url;
  friend bool operator==(const ArchiveUrl&, const ArchiveUrl&) = default;
};
struct BinaryUrl {
  std::string url;
  friend bool operator==(const BinaryUrl&, const BinaryUrl&) = default;
};
struct InstallCommand {
  std::string command;
  friend bool operator==(const InstallCommand&, const InstallCommand&) = default;
};
using DependencySource = std::variant<ArchiveUrl, BinaryUrl, InstallCommand>;

struct ToolDependency {
  DependencySource source;
  std::string name;  // the executable's file name
  std::vector<std::string> version_args;
  std::optional<std::string> min_version;  // major.minor.patch; absent: any readable version
  // The publisher's SHA-256 checksum file for a download; absent for install commands.
  std::optional<std::string> checksum_url;

  friend bool operator==(const ToolDependency&, const ToolDependency&) = default;
};

// Replaces every "{version}" by `version`, then "{os}" by "linux", then "{architecture}" by
// "amd64".
std::string expand_template(std::string_view text, std::string_view version);

// The descriptors the steps declare; built fresh on every call.
ToolDependency helm_dependency();
ToolDependency kubectl_dependency();
ToolDependency ansible_dependency();
ToolDependency terraform_dependency();

}  // namespace tessaly
