/*
 * Runs one command-line session of the installer: run_main ignores SIGPIPE, loads the dotenv file,
 * installs interrupt handling and sets the global Runtime, then hands off to cli_main. cli_main
 * parses the arguments, printing and exiting on ParseExit results, and removes the password from
 * argv. It then fills the override cells, sets up logging and the version check, builds telemetry,
 * and runs the installation with the wizard wrapped in an interrupt scope. It ends the process
 * through exit_now with finish_run's code, or through exit_by_signal when a signal interrupted the
 * wizard or the run.
 */
#include "cli/app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "build_settings.h"
#include "cli/command_line.h"
#include "cli/dotenv.h"
#include "cli/end_of_run.h"
#include "cli/interrupts.h"
#include "cli/log_targets.h"
#include "commons/config/overrides.h"
#include "commons/context/store/paths.h"
#include "commons/installer/run_installation.h"
#include "commons/telemetry/config.h"
#include "commons/updates/updates.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/shown_name.h"

namespace tessaly::cli {
namespace {

constexpr std::string_view k_target_app = "tessaly_installer_cli";

[[noreturn]] void exit_now(int code) {
  // _Exit does not flush stdio, so both streams are flushed here first.
  std::fflush(stdout);
  std::fflush(stderr);
  // Static destructors must not run under live worker threads.
  std::_Exit(code);
}

// Only options that were given are written into these process-wide cells; absent ones leave the
// cells untouched.
void fill_override_cells(const Cli& cli) {
  if (cli.bundle) config::bundle_path_override().set(*cli.bundle);
  if (cli.harbor_host) config::harbor_host_override().set(*cli.harbor_host);
  if (cli.harbor_username) config::harbor_username_override().set(*cli.harbor_username);
  if (cli.harbor_password) config::harbor_password_override().set(*cli.harbor_password);
}

// A failed check is only logged and a newer version only warns; neither stops the run.
void check_updates(const Cli& cli) {
  if (cli.ignore_update) {
    log::info(k_target_app, "The version check was skipped (--ignore-update).");
    return;
  }
  auto update = check_for_updates(ArtifactKind::Cli);
  if (!update) {
    log::error(k_target_app, "Update check failed: {}", update.error().chain());
  } else if (*update) {
    log::warn(k_target_app, "New version available: {}", **update);
  }
}

}  // namespace

void cli_main(int argc, char** argv, const RunServices& services,
              const std::optional<std::string>& dotenv_warning, std::string_view telemetry_origin) {
  // The default state directory is passed in so the parser can fill state_path when no option
  // names one.
  auto parsed = parse_command_line(std::span<char* const>(argv, argc), default_state_dir());
  // ParseExit covers output that ends the process at once, such as help text or errors, printed to
  // the stream and with the code it names.
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    exit_now(exit->code);
  }
  const Cli cli = std::get<Cli>(std::move(parsed));
  // Done only after parsing, since the run reads its values from cli from here on.
  scrub_password_argument(std::span<char*>(argv, argc));
  fill_override_cells(cli);
  // Logging is set up only here, so the filter and dotenv warnings found earlier are logged now.
  const auto filter_warning = log::init_from_env(log_targets());
  if (filter_warning) log::warn(k_target_app, "{}", *filter_warning);
  if (dotenv_warning) log::warn(k_target_app, "{}", *dotenv_warning);
  if (!cli.state_path_given && state_dir_variable_is_empty()) {
    log::warn(k_target_app, "{} is set but empty; using the default state directory '{}'",
              k_state_dir_variable, shown_name(cli.state_path));
  }

  check_updates(cli);
  log::info(k_target_app, "Starting installation...");

  TelemetryEvent event;
  event.installer_version = std::string(settings::k_version);
  // Shared because run_installation records into it and finish_run reads it afterwards.
  const auto telemetry = std::make_shared<TelemetryRecorder>(std::move(event));
  const std::unique_ptr<TelemetrySink> sink =
      build_telemetry_sink(cli.telemetry_enabled, telemetry_origin);

  // The one place where the state path becomes the run's state directory.
  const StateDir state_dir(cli.state_path);
  const ConfigurationRequest request{cli.continue_installation, cli.config, cli.only, state_dir};
  RunServices run_services = services;
  // The wizard is captured by value and called inside a WizardInterruptScope, so an interrupt
  // during the wizard is handled as a wizard interrupt.
  run_services.wizard = [wizard = services.wizard](std::optional<config::Config> start) {
    const WizardInterruptScope scope;
    return wizard(std::move(start));
  };
  const RunResult result = run_installation(request, telemetry, run_services, interrupt_token());
  // Nothing was configured, written or run: no record to send and no closing lines.
  if (result.wizard_interrupted && received_signal() != 0) exit_by_signal(received_signal());

  // Carries what finish_run needs to describe a resumed run, with only a flag for whether a
  // password was given.
  const ResumeOptions resume{.state_dir = state_dir.text(),
                             .resumable = result.state_saved,
                             .bundle = cli.bundle,
                             .harbor_host = cli.harbor_host,
                             .harbor_username = cli.harbor_username,
                             .harbor_password_given = cli.harbor_password.has_value()};
  const int code = finish_run(result.outcome, *telemetry, *sink, resume);
  // Flushed before a possible signal exit so that the closing lines are not lost.
  std::fflush(stderr);
  // An interrupted run exits by the received signal; otherwise it exits with finish_run's code.
  if (result.interrupted && received_signal() != 0) exit_by_signal(received_signal());
  exit_now(code);
}

int run_main(int argc, char** argv, const RunServices& services,
             std::string_view telemetry_origin) {
  // With SIGPIPE ignored, writes to a closed pipe fail with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // The environment is changed only here, before any other thread exists.
  const std::optional<std::string> dotenv_warning = load_dotenv();
  // Handlers go in before the Runtime is built, so they are in place before any worker thread
  // starts.
  install_interrupt_handling();
  auto runtime = Runtime::create();
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().chain().c_str());
    return 1;
  }
  // The Runtime stays owned by this frame; the global holds only its raw pointer while cli_main
  // runs.
  Runtime::set_global(runtime->get());
  cli_main(argc, argv, services, dotenv_warning, telemetry_origin);
}

}  // namespace tessaly::cli
