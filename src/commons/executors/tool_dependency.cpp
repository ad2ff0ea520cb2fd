/*
 * Builds the descriptors of the tools the steps declare. expand_template fills the download URLs
 * from templates, with the OS and architecture fixed.
 */
#include "commons/executors/tool_dependency.h"

namespace tessaly {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string expand_template(std::string_view text, std::string_view version) {
  std::string out(text);
  replace_all(out, "{version}", version);
  replace_all(out, "{os}", "linux");
  replace_all(out, "{architecture}", "amd64");
  return out;
}

// The archive URL comes from the helm template with version 4.0.0; the checksum URL is that URL
// plus .sha256sum.
ToolDependency helm_dependency() {
  constexpr std::string_view k_version = "4.0.0";
  std::string url =
      expand_template("https://get.helm.sh/helm-v{version}-{os}-{architecture}.tar.gz", k_version);
  return ToolDependency{
      ArchiveUrl{url}, "helm", {"version", "--short"}, std::string(k_version), url + ".sha256sum"};
}

ToolDependency kubectl_dependency() {
  constexpr std::string_view k_version = "1.32.0";
  std::string url = expand_template(
      "https://dl.k8s.io/release/v{version}/bin/{os}/{architecture}/kubectl", k_version);
  return ToolDependency{
      BinaryUrl{url}, "kubectl", {"version", "--client"}, std::string(k_version), url + ".sha256"};
}

// The install command has no placeholders, so expand_template returns it unchanged; with no
// download there is no checksum URL.
ToolDependency ansible_dependency() {
  constexpr std::string_view k_version = "2.16.0";
  return ToolDependency{
      InstallCommand{expand_template("pipx install --include-deps ansible", k_version)},
      "ansible",
      {"--version"},
      std::string(k_version),
      std::nullopt};
}

// The archive and the checksum file both sit under the 1.12.0 release base, as
// terraform_1.12.0_linux_amd64.zip and terraform_1.12.0_SHA256SUMS.
ToolDependency terraform_dependency() {
  constexpr std::string_view k_version = "1.12.0";
  constexpr std::string_view k_release = "https://releases.hashicorp.com/terraform/{version}/";
  std::string base = expand_template(k_release, k_version);
  return ToolDependency{
      ArchiveUrl{base + expand_template("terraform_{version}_{os}_{architecture}.zip", k_version)},
      "terraform",
      {"version"},
      std::string(k_version),
      base + expand_template("terraform_{version}_SHA256SUMS", k_version)};
}

}  // namespace tessaly
