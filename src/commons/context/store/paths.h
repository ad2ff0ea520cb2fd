#pragma once
// The state directory: its default, the one normalisation every user of a state path applies, and
// the names of the files it holds.

#include <array>
#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The variable that names the default state directory.
inline constexpr const char* k_state_dir_variable = "INSTALLER_STATE_DIR";

// The state files: read and replaced only in place, never through a symbolic link.
inline constexpr std::string_view k_config_file_name = "config.yaml";
inline constexpr std::string_view k_meta_file_name = "meta.yaml";
inline constexpr std::string_view k_deployment_id_file_name = "deployment-id";
inline constexpr std::string_view k_terraform_state_name = "terraform.tfstate";
inline constexpr std::string_view k_saved_kubeconfig_name = "kubeconfig.yaml";
inline constexpr std::string_view k_known_hosts_file_name = "known_hosts";
inline constexpr std::array<std::string_view, 6> k_state_file_names = {
    k_config_file_name,     k_meta_file_name,        k_deployment_id_file_name,
    k_terraform_state_name, k_saved_kubeconfig_name, k_known_hosts_file_name};

// INSTALLER_STATE_DIR when set, not empty and valid UTF-8 (an empty value would name the working
// directory, so it counts as unset), else ".zuvo-installer" in the home directory, else
// ".zuvo-installer" relative; then expand_and_absolutize, as text.
std::string default_state_dir();

// True when INSTALLER_STATE_DIR is set to the empty text (which default_state_dir passes over).
bool state_dir_variable_is_empty();

// Tilde expansion ("~" or a leading "~/" only, when the home directory is valid UTF-8), then
// made absolute against the working directory without touching the file system: repeated "/"
// collapse, "." components drop, ".." stays, a trailing "/" stays, links are not resolved.
// An empty path, or no working directory, gives the expanded text unchanged.
std::filesystem::path expand_and_absolutize(const std::filesystem::path& path);

// The pure core of expand_and_absolutize: `home` and `cwd` as the caller found them.
std::string expand_and_absolutize_with(std::string_view text,
                                       const std::optional<std::string>& home,
                                       const std::optional<std::string>& cwd);

// Anything a path can be made from: a path, text, a literal.
template <typename T>
concept PathSource = std::constructible_from<std::filesystem::path, const T&>;

// A state directory, normalised (expand_and_absolutize) once, where it is made from the path or
// text given. The run, its store and its context take this type, so none of them normalises the
// same path again.
class StateDir {
 public:
  // Implicit, so that a caller holding a path or text hands it over as it is and it is
  // normalised here.
  template <PathSource T>
  StateDir(const T& given)  // NOLINT(google-explicit-constructor)
      : m_path(expand_and_absolutize(std::filesystem::path(given))) {}

  const std::filesystem::path& path() const { return m_path; }
  const std::string& text() const { return m_path.native(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace tessaly
