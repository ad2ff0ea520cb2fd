/*
 * Gives each command-line override its own function-local static cell, so every caller reaches the
 * same instance, built on first use.
 */
#include "commons/config/overrides.h"

namespace tessaly::config {

SetOnceCell<std::string>& harbor_host_override() {
  static SetOnceCell<std::string> cell;
  return cell;
}

SetOnceCell<std::string>& harbor_username_override() {
  static SetOnceCell<std::string> cell;
  return cell;
}

SetOnceCell<SecretString>& harbor_password_override() {
  static SetOnceCell<SecretString> cell;
  return cell;
}

SetOnceCell<std::filesystem::path>& bundle_path_override() {
  static SetOnceCell<std::filesystem::path> cell;
  return cell;
}

}  // namespace tessaly::config
