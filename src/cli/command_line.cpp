/*
 * Turns argv into a Cli record or a ParseExit in one left-to-right pass, driven entirely by the
 * k_options table. The table feeds lookup, error text and the help page. Parser dispatches each
 * argument to the long-option or short-cluster path, which both end in apply. apply may consume
 * the following argument by advancing the shared index. The first error, help or version request
 * ends the pass at once. The --config/--continue-installation conflict and the default state path
 * are settled only after every argument is read. jaro_similarity ranks near misses for the "tip"
 * lines of unknown options and --only values.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "build_settings.h"
#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly::cli {
namespace {

constexpr std::string_view k_description =
    "Installer Wizard CLI - Interactive installation assistant";
constexpr std::string_view k_only_help =
    "Run only these installation steps (comma-separated, any order). They must form a contiguous "
    "slice of the pipeline vm \u2192 k8s \u2192 kubeconfig \u2192 bundle. Omit for the full "
    "pipeline. Example: --only vm,k8s";

enum class Id {
  Quiet,
  Config,
  Bundle,
  HarborHost,
  HarborUsername,
  HarborPassword,
  StatePath,
  ContinueInstallation,
  TelemetryEnabled,
  IgnoreUpdate,
  Only,
  Help,
  Version,
};

struct OptionDef {
  Id id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view value_name;  // empty: a flag
  std::string_view help;
};

// Lookup scans this array in order and the help page lists options in the same order, so
// reordering entries changes the help output.
constexpr OptionDef k_options[] = {
    {Id::Quiet, 'q', "quiet", "", "Run in quiet mode (suppress interactive prompts)"},
    {Id::Config, 'c', "config", "CONFIG", "Path to configuration file (YAML)"},
    {Id::Bundle, 'b', "bundle", "BUNDLE",
     "Product bundle to use. Resolution order: this `--bundle` path if given, else "
     "`$INSTALLER_BUNDLE`, else the bundle embedded into the binary at build time"},
    {Id::HarborHost, 0, "harbor-host", "HARBOR_HOST",
     "Harbor registry host. Overrides `$INSTALLER_HARBOR_HOST`, any config.yaml/wizard value, and "
     "the baked build-time default"},
    {Id::HarborUsername, 0, "harbor-username", "HARBOR_USERNAME",
     "Harbor registry username (empty means anonymous). Overrides `$INSTALLER_HARBOR_USERNAME`, "
     "config.yaml/wizard, and the baked default"},
    {Id::HarborPassword, 0, "harbor-password", "HARBOR_PASSWORD",
     "Harbor registry password (empty means anonymous). Overrides `$INSTALLER_HARBOR_PASSWORD`, "
     "config.yaml/wizard, and the baked default"},
    {Id::StatePath, 0, "state-path", "STATE_PATH",
     "Folder used to persist and resume wizard state between runs. Defaults to "
     "`$INSTALLER_STATE_DIR`, else `~/.zuvo-installer`. Created if missing; the install aborts "
     "when it is not writable"},
    {Id::ContinueInstallation, 0, "continue-installation", "",
     "Resume a previously interrupted installation from saved state. Cannot be combined with "
     "--config"},
    {Id::TelemetryEnabled, 0, "telemetry-enabled", "",
     "Opt in to sending anonymous installation telemetry to the configured datalake collector. "
     "Off by default; the collector server origin is read from `DATALAKE_ENDPOINT` (the API path "
     "is fixed in code)"},
    {Id::IgnoreUpdate, 0, "ignore-update", "",
     "Skip the startup check for a newer published installer version"},
    {Id::Only, 0, "only", "ONLY", k_only_help},
    {Id::Help, 'h', "help", "", "Print help"},
    {Id::Version, 'V', "version", "", "Print version"},
};

constexpr std::string_view k_possible_values = "[possible values: vm, k8s, kubeconfig, bundle]";

// Yields the form used in error messages, e.g. "--quiet" for a flag and "--config <CONFIG>" for an
// option that takes a value.
std::string display_name(const OptionDef& def) {
  if (def.value_name.empty()) {
    return fmt::format("--{}", def.long_name);
  }
  return fmt::format("--{} <{}>", def.long_name, def.value_name);
}

const OptionDef* find_long(std::string_view name) {
  for (const auto& def : k_options) {
    if (def.long_name == name) return &def;
  }
  return nullptr;
}

const OptionDef* find_short(char c) {
  for (const auto& def : k_options) {
    // The non-zero test keeps entries without a short name from matching a 0 byte.
    if (def.short_name != 0 && def.short_name == c) return &def;
  }
  return nullptr;
}

// The candidate most similar to `text` above 0.7; on a tie the later candidate wins.
template <typename Range>
std::optional<std::string> best_match(std::string_view text, const Range& candidates) {
  double best = 0.7;
  std::optional<std::string> found;
  for (const auto& candidate : candidates) {
    const double score = jaro_similarity(text, candidate);
    // The strict "> 0.7" rejects a score of exactly 0.7 even though best starts there; ">= best"
    // is what lets a later equal score replace an earlier one.
    if (score > 0.7 && score >= best) {
      best = score;
      found = std::string(candidate);
    }
  }
  return found;
}

class Parser {
 public:
  Parser(std::span<char* const> argv, const std::string& default_state_dir)
      : m_argv(argv), m_default_state_dir(default_state_dir) {
    // The usage line shows only the file name of argv[0]; the fixed name is used when argv is
    // empty, argv[0] is null, or its path has no file name.
    if (!argv.empty() && argv[0] != nullptr) {
      m_program = std::filesystem::path(argv[0]).filename().string();
    }
    if (m_program.empty()) m_program = "tessaly-installer-cli";
  }

  ParseResult parse() {
    bool options_ended = false;
    for (m_index = 1; m_index < m_argv.size(); ++m_index) {
      const std::string_view arg = m_argv[m_index];
      std::optional<ParseExit> exit;
      // After "--" nothing is an option, and there are no positional arguments, so every later
      // argument, even "-x", becomes an "unexpected argument" error.
      if (!options_ended && arg == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && arg.starts_with("--")) {
        exit = parse_long(arg.substr(2));
      } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
        exit = parse_short_cluster(arg.substr(1));
      } else if (!is_valid_utf8(arg)) {
        exit = invalid_utf8();
      } else {
        exit = usage_error(fmt::format("unexpected argument '{}' found", shown_name(arg)));
      }
      // Parsing stops at the first exit, so order matters: "--help --bogus" prints help, while
      // "--bogus --help" reports the unknown argument.
      if (exit) return *exit;
    }
    // Checked after the loop so the conflict is caught in either order; m_config_first only picks
    // the wording, e.g. "--continue-installation --config a.yaml" yields "the argument
    // '--continue-installation' cannot be used with '--config <CONFIG>'".
    if (m_cli.continue_installation && m_cli.config) {
      const std::string config = display_name(*find_long("config"));
      const std::string resume = display_name(*find_long("continue-installation"));
      return m_config_first ? usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                                      config, resume))
                            : usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                                      resume, config));
    }
    if (!m_cli.state_path_given) m_cli.state_path = m_default_state_dir;
    // Moves the record out, so a Parser serves a single parse.
    return std::move(m_cli);
  }

 private:
  std::optional<ParseExit> parse_long(std::string_view body) {
    std::string_view name = body;
    std::optional<std::string_view> inline_value;
    // Splits at the first '=', so the value may itself hold '=' and may be empty ("--bundle="
    // stores an empty bundle path).
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      inline_value = body.substr(eq + 1);
    }
    const OptionDef* def = find_long(name);
    if (def == nullptr) {
      if (!is_valid_utf8(body)) return invalid_utf8();
      std::vector<std::string> names;
      for (const auto& option : k_options) names.emplace_back(option.long_name);
      std::string tip;
      if (auto match = best_match(name, names)) {
        tip = fmt::format("  tip: a similar argument exists: '--{}'", *match);
      }
      // The whole body is shown, including any "=value" part, and the tip compares only the name
      // before '='.
      return usage_error(fmt::format("unexpected argument '--{}' found", shown_name(body)), tip);
    }
    return apply(*def, inline_value);
  }

  std::optional<ParseExit> parse_short_cluster(std::string_view cluster) {
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      const OptionDef* def = find_short(cluster[i]);
      if (def == nullptr) {
        if (!is_valid_utf8(cluster)) return invalid_utf8();
        // Show the whole (UTF-8) character that was not understood.
        const std::size_t len = decode_utf8(cluster, i).length;
        return usage_error(fmt::format("unexpected argument '-{}' found", cluster.substr(i, len)));
      }
      // Flags in a cluster are applied one by one, so "-qq" reaches set_flag twice and fails as a
      // repeat.
      if (def->value_name.empty()) {
        // "-q=1" is rejected here with the text after '=' as the unexpected value.
        if (i + 1 < cluster.size() && cluster[i + 1] == '=') {
          return usage_error(
              fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                          shown_name(cluster.substr(i + 2)), display_name(*def)));
        }
        if (auto exit = apply(*def, std::nullopt)) return exit;
        continue;
      }
      // An option that takes a value consumes the rest of the cluster, so "-cfile" and "-c=file"
      // both give "file", and "-qc" takes the value from the next argument. Either way nothing
      // after it in the cluster is read as options.
      std::string_view rest = cluster.substr(i + 1);
      if (rest.starts_with("=")) return apply(*def, rest.substr(1));
      return apply(*def, rest.empty() ? std::nullopt : std::optional<std::string_view>(rest));
    }
    return std::nullopt;
  }

  // Applies one option; `value` is the value written in the same argument, if any.
  std::optional<ParseExit> apply(const OptionDef& def, std::optional<std::string_view> value) {
    // Help and version are handled before the flag/value checks, so "--help=x" still prints help.
    if (def.id == Id::Help) return help();
    if (def.id == Id::Version) {
      return ParseExit{0, false,
                       fmt::format("{} {}\n", "tessaly-installer-cli", settings::k_version)};
    }
    if (def.value_name.empty()) {
      if (value) {
        return usage_error(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                        shown_name(*value), display_name(def)));
      }
      return set_flag(def);
    }
    if (!value) {
      const bool has_next = m_index + 1 < m_argv.size();
      const std::string_view next = has_next ? std::string_view(m_argv[m_index + 1]) : "";
      // A following argument that starts with '-' is not taken as the value, except "-" itself. A
      // value such as "-x" must therefore be joined, as in "--config=-x". This error carries no
      // Usage line, unlike usage_error, but exits with the same status 2.
      if (!has_next || (next.starts_with("-") && next != "-")) {
        std::string text = fmt::format(
            "error: a value is required for '{}' but none was supplied\n", display_name(def));
        if (def.id == Id::Only) text += fmt::format("  {}\n", k_possible_values);
        text += "\nFor more information, try '--help'.\n";
        return ParseExit{2, true, std::move(text)};
      }
      // Advancing the shared index makes the parse loop skip the consumed value.
      ++m_index;
      value = next;
    }
    return set_value(def, *value);
  }

  std::optional<ParseExit> set_flag(const OptionDef& def) {
    bool* field = nullptr;
    switch (def.id) {
      case Id::Quiet:
        field = &m_cli.quiet;
        break;
      case Id::ContinueInstallation:
        field = &m_cli.continue_installation;
        break;
      case Id::TelemetryEnabled:
        field = &m_cli.telemetry_enabled;
        break;
      case Id::IgnoreUpdate:
        field = &m_cli.ignore_update;
        break;
      default:
        return std::nullopt;
    }
    // A flag may appear once; the second occurrence is an error rather than a no-op.
    if (*field) return repeated(def);
    *field = true;
    return std::nullopt;
  }

  std::optional<ParseExit> set_value(const OptionDef& def, std::string_view value) {
    // --only skips the UTF-8 check here; add_only rejects and shows bad pieces lossily instead.
    if (def.id == Id::Only) return add_only(def, value);
    if (!is_valid_utf8(value)) return invalid_utf8();
    auto store = [&](auto& field) -> std::optional<ParseExit> {
      if (field) return repeated(def);
      field.emplace(std::string(value));
      return std::nullopt;
    };
    switch (def.id) {
      case Id::Config:
        // Records that --config came before --continue-installation, which only chooses the
        // argument order in the conflict message built by parse.
        if (!m_cli.continue_installation) m_config_first = true;
        return store(m_cli.config);
      case Id::Bundle:
        return store(m_cli.bundle);
      case Id::HarborHost:
        return store(m_cli.harbor_host);
      case Id::HarborUsername:
        return store(m_cli.harbor_username);
      case Id::HarborPassword:
        // Same once-only rule as store, written out for the SecretString field.
        if (m_cli.harbor_password) return repeated(def);
        m_cli.harbor_password.emplace(value);
        return std::nullopt;
      case Id::StatePath:
        // state_path_given tracks repeats because state_path is a plain string that is empty until
        // the default is filled in.
        if (m_cli.state_path_given) return repeated(def);
        // An empty path would name the working directory, where the run would overwrite
        // whatever config.yaml the operator keeps there.
        if (value.empty()) {
          return ParseExit{2, true,
                           fmt::format("error: invalid value '' for '{}': the state directory "
                                       "path must not be empty\n\nFor more information, try "
                                       "'--help'.\n",
                                       display_name(def))};
        }
        m_cli.state_path_given = true;
        m_cli.state_path = std::string(value);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  std::optional<ParseExit> add_only(const OptionDef& def, std::string_view value) {
    // Unlike other options, repeated --only values accumulate: "--only vm --only k8s" gives [vm,
    // k8s].
    if (!m_cli.only) m_cli.only.emplace();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = value.find(',', start);
      const std::string_view piece = value.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      const auto step = config::parse_install_step(piece);
      // The first unknown piece ends the parse. Steps pushed before it are dropped with the
      // record, since a ParseExit is returned.
      if (!step) {
        const std::string shown = utf8_lossy(piece);
        std::string text = fmt::format("error: invalid value '{}' for '{}'\n  {}\n",
                                       shown_name(shown), display_name(def), k_possible_values);
        std::vector<std::string_view> names;
        names.reserve(config::k_install_steps.size());
        for (auto known : config::k_install_steps)
          names.push_back(config::install_step_text(known));
        // Suggests the closest step name, e.g. a piece "k8" could get the tip "k8s" if it scores
        // above 0.7.
        if (auto match = best_match(shown, names)) {
          text += fmt::format("\n  tip: a similar value exists: '{}'\n", *match);
        }
        text += "\nFor more information, try '--help'.\n";
        return ParseExit{2, true, std::move(text)};
      }
      m_cli.only->push_back(*step);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return std::nullopt;
  }

  ParseExit repeated(const OptionDef& def) {
    return usage_error(
        fmt::format("the argument '{}' cannot be used multiple times", display_name(def)));
  }

  ParseExit invalid_utf8() {
    return usage_error("invalid UTF-8 was detected in one or more arguments");
  }

  // The optional tip sits between the error line and the Usage line, each block separated by a
  // blank line.
  ParseExit usage_error(const std::string& message, const std::string& tip = "") {
    std::string text = fmt::format("error: {}\n\n", message);
    if (!tip.empty()) text += tip + "\n\n";
    text += fmt::format("Usage: {} [OPTIONS]\n\nFor more information, try '--help'.\n", m_program);
    return ParseExit{2, true, std::move(text)};
  }

  ParseExit help() const {
    std::string text =
        fmt::format("{}\n\nUsage: {} [OPTIONS]\n\nOptions:\n", k_description, m_program);
    bool first = true;
    for (const auto& def : k_options) {
      if (!first) text += "\n";
      first = false;
      // Long-only options get six spaces, the width of "  -q, ", so every "--name" column lines
      // up.
      text += def.short_name != 0 ? fmt::format("  -{}, --{}", def.short_name, def.long_name)
                                  : fmt::format("      --{}", def.long_name);
      if (!def.value_name.empty()) text += fmt::format(" <{}>", def.value_name);
      text += fmt::format("\n          {}", def.help);
      if (def.id == Id::StatePath) text += fmt::format(" [default: {}]", m_default_state_dir);
      if (def.id == Id::Only) text += fmt::format(" {}", k_possible_values);
      text += "\n";
    }
    return ParseExit{0, false, std::move(text)};
  }

  // Each referenced string must outlive the Parser; m_index is shared by parse and apply so that
  // apply can consume the next argument.
  std::span<char* const> m_argv;
  const std::string& m_default_state_dir;
  std::string m_program;
  std::size_t m_index = 1;
  Cli m_cli;
  bool m_config_first = false;
};

// Decodes valid UTF-8 into code points; invalid input is compared byte by byte.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  // One invalid byte anywhere makes the whole text compare byte by byte.
  if (!is_valid_utf8(text)) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

}  // namespace

// Example "quiet" vs "quite": the longest length is 5, so the window is 1 and all 5 characters
// match. Comparing a's matches (q,u,i,e,t) with b's matched positions in order (q,u,i,t,e) finds 2
// out of order, i.e. 1 transposition. The score is (5/5 + 5/5 + 4/5) / 3 ≈ 0.933.
double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = code_points(a_text);
  const std::u32string b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longest = std::max(a.size(), b.size());
  // Characters match only within this distance of each other's position; for lengths below 2 the
  // window is 0, so only equal positions match.
  const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;
  std::vector<bool> b_matched(b.size(), false);
  std::vector<char32_t> a_matches;
  std::vector<std::size_t> a_match_positions;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of b can match once, and each character of a takes the first free equal one
      // in its window.
      if (!b_matched[j] && a[i] == b[j]) {
        b_matched[j] = true;
        a_matches.push_back(a[i]);
        break;
      }
    }
  }
  const std::size_t matches = a_matches.size();
  if (matches == 0) return 0.0;
  std::size_t out_of_order = 0;
  std::size_t k = 0;
  // Walks b's matched characters in position order against a's matches in order; each mismatch is
  // half a transposition.
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!b_matched[j]) continue;
    if (b[j] != a_matches[k]) ++out_of_order;
    ++k;
  }
  const std::size_t transpositions = out_of_order / 2;
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions)) / m) /
         3.0;
}

ParseResult parse_command_line(std::span<char* const> argv, const std::string& default_state_dir) {
  return Parser(argv, default_state_dir).parse();
}

// Rewrites the characters in place, keeping their length, e.g. "--harbor-password=abc" becomes
// "--harbor-password=***".
void scrub_password_argument(std::span<char*> argv) {
  constexpr std::string_view k_option = "--harbor-password";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    char* arg = argv[i];
    if (arg == nullptr) continue;
    const std::string_view text = arg;
    // Stops at "--" like the parser, since later arguments are not options.
    if (text == "--") return;
    if (text == k_option && i + 1 < argv.size() && argv[i + 1] != nullptr) {
      std::memset(argv[i + 1], '*', std::strlen(argv[i + 1]));
      // Skips the overwritten value, so a password such as "--" is not taken as the end of
      // options.
      ++i;
    } else if (text.starts_with(k_option) && text.size() > k_option.size() &&
               text[k_option.size()] == '=') {
      std::memset(arg + k_option.size() + 1, '*', text.size() - k_option.size() - 1);
    }
  }
}

}  // namespace tessaly::cli
