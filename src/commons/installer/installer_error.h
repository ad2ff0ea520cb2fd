#pragma once
// How an installation ends: RunOutcome, and InstallerError with its eight kinds, each with a
// message prefix, a telemetry category and an exit status.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commons/config/config_error.h"
#include "commons/telemetry/event.h"
#include "support/error.h"

namespace tessaly {

// The kinds are the run record's error categories: one enumeration, so a kind and its category
// cannot drift apart.
using InstallerErrorKind = ErrorCategory;

class InstallerError {
 public:
  // Any kind but Configuration, carrying a generic error.
  InstallerError(InstallerErrorKind kind, Error error);
  // The Configuration kind, carrying one configuration error.
  explicit InstallerError(config::ConfigError error);

  InstallerErrorKind kind() const { return m_kind; }
  // "state store: Failed to ..." with the generic error's outermost message only; the
  // Configuration kind shows the configuration error's text form.
  std::string to_string() const;
  int exit_code() const;
  // The run record's error category (the kind itself).
  ErrorCategory category() const { return m_kind; }

  // The generic error, or null for the Configuration kind.
  const Error* error() const { return std::get_if<Error>(&m_payload); }
  const config::ConfigError* config_error() const {
    return std::get_if<config::ConfigError>(&m_payload);
  }

 private:
  InstallerErrorKind m_kind;
  std::variant<Error, config::ConfigError> m_payload;
};

int exit_code_for(InstallerErrorKind kind);

// Wraps a failed executor's error into the kind its display name selects (compared byte for
// byte; unknown names, "Bundle" among them, are ProductInstall).
InstallerError error_kind_for_executor(std::string_view display_name, Error error);

struct RunOutcome {
  enum class Kind { Finished, Failed, NotStarted };
  Kind kind = Kind::Finished;
  std::optional<InstallerError> error;  // set for Failed and NotStarted

  static RunOutcome finished() { return {}; }
  static RunOutcome failed(InstallerError error) { return {Kind::Failed, std::move(error)}; }
  static RunOutcome not_started(InstallerError error) {
    return {Kind::NotStarted, std::move(error)};
  }
};

}  // namespace tessaly
