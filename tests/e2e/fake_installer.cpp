// The installer with two stand-in steps in the kubeconfig and bundle slots, for black-box tests
// of resume, fingerprints and interrupts. Environment:
//   TESSALY_FAKE_FAIL=bundle    the bundle step fails
//   TESSALY_FAKE_CHILD=script   the bundle step runs `/bin/sh -c script` (interrupted by SIGINT)
//   TESSALY_FAKE_SIGNAL=where   SIGTERM arrives while the run is at `where` (wizard: loading the
//                               configuration, which the wizard then returns; tools: the tool
//                               check; kubeconfig or bundle: that step, which still succeeds);
//                               the run goes on once the signal has been taken in; prompt:
//                               the wizard is waiting for the operator and fails as an
//                               interrupted prompt does
//   TESSALY_FAKE_COLLECTOR=origin  the telemetry collector origin (a loopback http one)
// A step's fingerprint is the SHA-256 of the configuration's settings.name.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/app.h"
#include "cli/interrupts.h"
#include "commons/context/install_context.h"
#include "platform/process/run.h"
#include "support/crypto.h"

namespace {

using namespace tessaly;

// Sends SIGTERM to this process when the run is at `where`, and waits until the interrupt
// handling has taken it in, so that the run meets the stop at its next boundary.
void signal_at(std::string_view where) {
  const char* chosen = std::getenv("TESSALY_FAKE_SIGNAL");
  if (chosen == nullptr || where != chosen) return;
  ::kill(::getpid(), SIGTERM);
  for (int i = 0; i < 1000 && !cli::interrupt_token().stop_requested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class FakeStep : public Executor {
 public:
  FakeStep(std::string_view name, std::string_view id) : m_name(name), m_id(id) {}
  std::string_view name() const override { return m_name; }
  std::string id() const override { return m_id; }
  Result<void> execute(InstallContext&, std::stop_token stop) override {
    const char* fail = std::getenv("TESSALY_FAKE_FAIL");
    if (fail != nullptr && m_id == fail) return Error("fake failure");
    signal_at(m_id);
    const char* script = std::getenv("TESSALY_FAKE_CHILD");
    if (script != nullptr && m_id == "bundle") {
      process::Command command;
      command.program = "/bin/sh";
      command.args = {"-c", script};
      command.output = process::Output::Inherit;
      command.cancel_signal = SIGINT;
      TRY_ASSIGN(const auto outcome, process::run(command, stop));
      if (outcome.cancelled) return Error("the step was interrupted");
      if (!outcome.success()) return Error::format("child ended with {}", outcome.status_text());
    }
    return ok();
  }
  std::uint64_t estimated_duration(const InstallContext&) const override { return 1; }
  std::vector<PlannedStep> plan(const InstallContext&) const override {
    return {{m_id, std::string(m_name), 1}};
  }
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext&) const override {
    return std::nullopt;
  }
  std::string config_fingerprint(const InstallContext& ctx) const override {
    return sha256_hex(ctx.config.settings.name);
  }

 private:
  std::string m_name;
  std::string m_id;
};

}  // namespace

int main(int argc, char** argv) {
  PipelineFactories pipeline;
  pipeline.kubeconfig = [] {
    return std::make_unique<FakeStep>("Kubernetes Credentials Setup", "kubeconfig");
  };
  pipeline.bundle = [] { return std::make_unique<FakeStep>("Bundle", "bundle"); };
  const auto no_tools = [](const std::vector<ToolDependency>&, const DependencyRecorder&,
                           const std::stop_token&) {
    signal_at("tools");
    return ok();
  };
  const auto no_wizard = [](std::optional<config::Config>) -> Result<config::Config> {
    const char* chosen = std::getenv("TESSALY_FAKE_SIGNAL");
    if (chosen != nullptr && std::string_view(chosen) == "prompt") {
      signal_at("prompt");
      return Error("interrupted");
    }
    if (chosen == nullptr || std::string_view(chosen) != "wizard") {
      return Error("no wizard in this test build");
    }
    signal_at("wizard");
    config::Config config;
    config.settings.name = "wizard";
    config.settings.env = "test";
    config.install_steps = config::default_install_steps();
    return config;
  };
  const char* collector = std::getenv("TESSALY_FAKE_COLLECTOR");
  return cli::run_main(argc, argv, RunServices{no_wizard, pipeline, no_tools},
                       collector != nullptr ? collector : "http://127.0.0.1:9");
}
