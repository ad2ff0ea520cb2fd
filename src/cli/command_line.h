#pragma once
// The command line of tessaly-installer-cli: one command, no subcommands, no positional
// arguments. Parsing never exits the process; it returns the parsed record or what to print and
// the exit status (help and version: 0 on stdout; usage errors: 2 on stderr).

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "commons/config/install_step.h"
#include "support/secret.h"

namespace tessaly::cli {

struct Cli {
  bool quiet = false;
  std::optional<std::string> config;
  std::optional<std::string> bundle;
  std::optional<std::string> harbor_host;
  std::optional<std::string> harbor_username;
  std::optional<SecretString> harbor_password;
  // --state-path (never empty), else the default state directory.
  std::string state_path;
  bool state_path_given = false;
  bool continue_installation = false;
  bool telemetry_enabled = false;
  bool ignore_update = false;
  // The steps of --only in the order given, repeats kept (judged by step selection later).
  std::optional<std::vector<config::InstallStep>> only;
};

// What the process prints before it exits: help, version or a usage error.
struct ParseExit {
  int code = 0;
  bool to_stderr = false;
  std::string text;
};

using ParseResult = std::variant<Cli, ParseExit>;

// Parses argv (argv[0] is the program path, whose file name is shown in usage lines).
// `default_state_dir` is the default of --state-path, shown in the help.
ParseResult parse_command_line(std::span<char* const> argv, const std::string& default_state_dir);

// Overwrites the value of --harbor-password in argv with '*' so that process listings no longer
// show it. Call after parsing.
void scrub_password_argument(std::span<char*> argv);

// Jaro similarity of two texts (by characters of valid UTF-8, bytes otherwise), 0..1.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace tessaly::cli
