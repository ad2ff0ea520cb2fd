/*
 * Reads secrets from the environment, checks the SSH settings and builds the diagnostic forms of
 * the settings records. secret_env_var returns the empty secret both for an unset variable and for
 * one that is not valid UTF-8, so callers cannot tell these apart from a variable set to the empty
 * text.
 */
#include "commons/config/settings.h"

#include <cstdlib>

#include "support/text.h"

namespace tessaly::config {

SecretString secret_env_var(const char* name) {
  // Straight from the environment into the secret type, so no plain copy is left behind.
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) {
    return SecretString();
  }
  return SecretString(std::string_view(value));
}

SecretString default_harbor_password() { return secret_env_var("INSTALLER_HARBOR_PASSWORD"); }

FieldErrors SshConfig::validate() const {
  FieldErrors errors;
  // Counts code points, not bytes, so a one-character non-ASCII name passes; the error carries the
  // minimum and the rejected value as params.
  if (count_code_points(user) < 1) {
    errors.add("user", FieldError{.code = "length",
                                  .message = std::nullopt,
                                  .params = {{"min", std::int64_t{1}}, {"value", user}}});
  }
  // Each key's path failures are nested under its own field name, so both keys are always checked
  // and reported independently.
  errors.merge("public_key", validate_key_path(public_key));
  errors.merge("private_key", validate_key_path(private_key));
  return errors;
}

std::string debug_string(const PublicKeyConfig& value) {
  return DebugStruct("PublicKeyConfig").path("path", value.path).finish();
}

std::string debug_string(const SshConfig& value) {
  return DebugStruct("SshConfig")
      .text("user", value.user)
      .raw("public_key", debug_string(value.public_key))
      .raw("private_key", debug_string(value.private_key))
      .optional_secret("private_key_password", value.private_key_password)
      .finish();
}

std::string debug_string(const HarborConfig& value) {
  return DebugStruct("HarborConfig")
      .text("url", value.url)
      .text("username", value.username)
      .secret("password", value.password)
      .finish();
}

}  // namespace tessaly::config
