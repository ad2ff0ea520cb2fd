// The installer with two stand-in steps in the kubeconfig and bundle slots, for black-box tests
// of resume, fingerprints and interrupts. Environment:
//   TESSALY_FAKE_FAIL=bundle    the bundle step fails
//   TESSALY_FAKE_CHILD=script   the bundle step runs `/bin/sh -c script` (interrupted by SIGINT)
// A step's fingerprint is the SHA-256 of the configuration's settings.name.

#include <cstdlib>

#include "cli/app.h"
#include "commons/context/install_context.h"
#include "platform/process/run.h"
#include "support/crypto.h"

namespace {

using namespace tessaly;

class FakeStep : public Executor {
 public:
  FakeStep(std::string_view name, std::string_view id) : m_name(name), m_id(id) {}
  std::string_view name() const override { return m_name; }
  std::string id() const override { return m_id; }
  Result<void> execute(InstallContext&, std::stop_token stop) override {
    const char* fail = std::getenv("TESSALY_FAKE_FAIL");
    if (fail != nullptr && m_id == fail) return Error("fake failure");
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
                           const std::stop_token&) { return ok(); };
  const auto no_wizard = [](std::optional<config::Config>) -> Result<config::Config> {
    return Error("no wizard in this test build");
  };
  return cli::run_main(argc, argv, RunServices{no_wizard, pipeline, no_tools});
}
