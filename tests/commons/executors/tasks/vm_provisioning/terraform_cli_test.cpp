// The Terraform project files and terraform.tfvars as the real terraform reads them: the embedded
// files are in canonical form, and every value of the composed tfvars reads back byte for byte.
// Offline: no init, no providers. Skipped where terraform is not on PATH.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/terraform.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/tfvars.h"
#include "platform/process/path_lookup.h"
#include "platform/process/run.h"
#include "support/text.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Opens the file in binary mode so the bytes land unchanged. The temporary stream is flushed and
// closed at the end of the statement, before any later command reads the file.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A project directory and a terraform that reads no user configuration and calls no one.
class TerraformCliTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so a skipped test creates nothing. Otherwise SetUp makes the
  // empty home and the empty CLI configuration that terraform() points HOME and TF_CLI_CONFIG_FILE
  // at, plus the project directory every test writes into.
  void SetUp() override {
    if (!process::find_executable("terraform")) GTEST_SKIP() << "terraform is not on PATH";
    fs::create_directories(m_temp.path() / "home");
    fs::create_directories(project());
    write_bytes(m_temp.path() / "terraform.rc", "");
  }

  fs::path project() const { return m_temp.path() / "project"; }

  // Runs terraform in project() with the three variables set, the optional text fed on stdin and a
  // 60-second limit. A run that cannot be started records a failure and returns a default Outcome,
  // so the callers' exit-code checks still run and fail instead of reading an error.
  process::Outcome terraform(std::vector<std::string> args,
                             std::optional<std::string> input = std::nullopt) const {
    process::Command command;
    command.program = "terraform";
    command.args = std::move(args);
    command.env = {{"TF_CLI_CONFIG_FILE", (m_temp.path() / "terraform.rc").string()},
                   {"CHECKPOINT_DISABLE", "1"},
                   {"HOME", (m_temp.path() / "home").string()}};
    command.cwd = project();
    if (input) command.stdin_data = SecretString(std::move(*input));
    command.time_limit = std::chrono::seconds(60);
    auto outcome = process::run(command);
    // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
    return outcome.has_value() ? *outcome : process::Outcome{};
  }

 private:
  // One temporary tree per test, holding home, terraform.rc and project.
  testing::TempTree m_temp{"terraform-cli"};
};

// Writes every embedded file under its own name, then checks only the three named ones; fmt -check
// prints on stdout any file it would rewrite.
TEST_F(TerraformCliTest, EmbeddedFilesAreCanonical) {
  for (const auto& file : assets::terraform::k_files) {
    write_bytes(project() / file.name, file.bytes);
  }
  // 3: not canonical; 2: a syntax error.
  const auto outcome =
      terraform({"fmt", "-check", "-no-color", "main.tf", "variables.tf", "outputs.tf"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_text << outcome.stderr_text;
}

// outputs.tf over the machines main.tf's locals describe, with a stand-in for the instances (the
// real ones need the cloud): a name prefix that contains "master" leaves the workers workers.
TEST_F(TerraformCliTest, OutputsTakeTheRoleFromTheKey) {
  // The first locals block of main.tf, up to and including the first line that is only a closing
  // brace. If "locals {" is absent, the second find starts at npos and also returns npos, so the
  // assertion below catches both cases.
  const std::string_view main_tf = assets::terraform::k_main_tf;
  const std::size_t locals_at = main_tf.find("locals {");
  const std::size_t locals_end = main_tf.find("\n}\n", locals_at);
  ASSERT_NE(locals_end, std::string_view::npos);
  // The copied block defines local.vms. fake_vms maps each of its keys to the machine's name and
  // an address ending in the key's position among keys(local.vms). Terraform lists those keys in
  // lexical order, so the first key gets 10.0.0.0.
  write_bytes(project() / "locals.tf",
              std::string(main_tf.substr(locals_at, locals_end + 3 - locals_at)) + R"(
locals {
  fake_vms = {
    for key, vm in local.vms : key => {
      name         = vm.name
      access_ip_v4 = "10.0.0.${index(keys(local.vms), key)}"
    }
  }
}
)");
  std::string outputs(assets::terraform::k_outputs_tf);
  const std::string instances = "openstack_compute_instance_v2.vms";
  // Restarts the search from the beginning after each replacement; the loop ends only because the
  // replacement text does not contain the searched reference.
  for (std::size_t at; (at = outputs.find(instances)) != std::string::npos;) {
    outputs.replace(at, instances.size(), "local.fake_vms");
  }
  write_bytes(project() / "outputs.tf", outputs);
  write_bytes(project() / "variables.tf", assets::terraform::k_variables_tf);
  // Only the password is set. The VMConfig asks for 1 master and 2 workers with the prefix
  // "mastery", whose text contains "master", and "k" is the key.
  config::OpenStackConfig cloud;
  cloud.password = SecretString("pw");
  write_bytes(project() / "terraform.tfvars",
              compose_tfvars(cloud, {1, 2, "va-2-8", "va-8-16", "mastery"}, "k").reveal());

  // With no resources left, apply needs no provider and only evaluates the locals and outputs into
  // state. -input=false makes a missing variable an error rather than a prompt.
  const auto applied = terraform({"apply", "-auto-approve", "-input=false", "-no-color"});
  ASSERT_EQ(applied.exit_code, 0) << applied.stdout_text << applied.stderr_text;
  const auto output = terraform({"output", "-json"});
  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  const auto json = nlohmann::json::parse(output.stdout_text);
  // Both workers carry the "mastery" prefix and still come out as workers; the master and worker
  // lists follow the addresses assigned above.
  EXPECT_EQ(json["all_vms"]["value"], nlohmann::json::parse(R"({
    "mastery-master-0": {"ip": "10.0.0.0", "role": "master"},
    "mastery-worker-0": {"ip": "10.0.0.1", "role": "worker"},
    "mastery-worker-1": {"ip": "10.0.0.2", "role": "worker"}})"));
  EXPECT_EQ(json["master_ips"]["value"], nlohmann::json::parse(R"(["10.0.0.0"])"));
  EXPECT_EQ(json["worker_ips"]["value"], nlohmann::json::parse(R"(["10.0.0.1", "10.0.0.2"])"));
}

// PrintTo shows only the name, because value can hold NUL, control bytes or nothing at all.
struct RoundTripCase {
  std::string name;
  std::string value;

  friend void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }
};

// Inherits the skip and the terraform() helper.
class TfvarsRoundTripTest : public TerraformCliTest,
                            public ::testing::WithParamInterface<RoundTripCase> {};

// The value goes into every text the tfvars sets; terraform console prints every variable back,
// base64-encoded so that any byte survives the trip.
TEST_P(TfvarsRoundTripTest, TerraformReadsTheValueBack) {
  // The same value goes into every string field. The UUIDs are given partly in upper case and
  // expected back in lower case.
  const std::string& value = GetParam().value;
  config::OpenStackConfig cloud;
  cloud.auth_url = cloud.username = cloud.domain_name = cloud.tenant_name = cloud.network_name =
      value;
  cloud.password = SecretString(value);
  cloud.network_uuid = Uuid::parse("0E3F1A2B-1111-2222-3333-444455556666").value();
  cloud.image_uuid = Uuid::parse("9b9b9b9b-aaaa-bbbb-cccc-ddddeeeeffff").value();
  const config::VMConfig vms{1, 2, value, value, value};
  // When composed, the key is padded with a newline and a space on each side, yet it is expected
  // back exactly as key, so only the padding may be dropped.
  const std::string key = "ssh-ed25519 A" + value + "B";

  write_bytes(project() / "variables.tf", assets::terraform::k_variables_tf);
  write_bytes(project() / "terraform.tfvars",
              compose_tfvars(cloud, vms, "\n " + key + " \n").reveal());

  // Each expression must yield a string for base64encode. Numbers go through tostring, and the
  // password goes through nonsensitive because console does not print a sensitive value.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"var.openstack_auth_url", value},
      {"var.openstack_username", value},
      {"nonsensitive(var.openstack_password)", value},
      {"var.openstack_domain", value},
      {"var.openstack_tenant", value},
      {"var.network_name", value},
      {"var.network_uuid", "0e3f1a2b-1111-2222-3333-444455556666"},
      {"var.image_uuid", "9b9b9b9b-aaaa-bbbb-cccc-ddddeeeeffff"},
      {"tostring(var.master_count)", "1"},
      {"tostring(var.worker_count)", "2"},
      {"var.master_flavor", value},
      {"var.worker_flavor", value},
      {"var.ssh_public_key", key},
      {"var.keypair_name", "installer-keypair-" + value},
      {"var.vm_name_prefix", value},
      // Never set: the defaults hold.
      {"tostring(var.master_boot_volume_size)", "128"},
      {"tostring(var.worker_boot_volume_size)", "256"},
  };
  // Builds, for example, "var.openstack_auth_url, var.openstack_username, ..." in the order of
  // expected.
  std::string list;
  for (const auto& [expression, unused] : expected) {
    list += (list.empty() ? "" : ", ") + expression;
  }
  // Joining on a comma is unambiguous because base64 output never contains one; the empty value
  // encodes to an empty field.
  const auto outcome =
      terraform({"console"}, "join(\",\", [for v in [" + list + "] : base64encode(v)])\n");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.stdout_text << outcome.stderr_text;

  // One quoted line: "b64,b64,...".
  std::string_view line = trim_blanks(outcome.stdout_text);
  while (line.ends_with('\n')) line.remove_suffix(1);
  // Console prints a string result in double quotes; the quotes are checked, then stripped.
  ASSERT_TRUE(line.size() >= 2 && line.front() == '"' && line.back() == '"') << line;
  line = line.substr(1, line.size() - 2);
  std::size_t at = 0;
  for (const auto& [expression, wanted] : expected) {
    // The last field has no comma after it, so find returns npos and min clamps the end to the
    // line's length.
    const std::size_t end = std::min(line.find(',', at), line.size());
    std::string decoded;
    ASSERT_TRUE(base64_decode(line.substr(at, end - at), decoded)) << expression;
    EXPECT_EQ(decoded, wanted) << expression;
    at = end + 1;
  }
  // After the last expected field, at is line.size() + 1; if at still lies inside the line, more
  // fields followed.
  EXPECT_GE(at, line.size()) << "more values than variables: " << line;
}

// The cases cover what HCL treats specially in a quoted string: quotes, backslashes, the ${ and %{
// template openers and their doubled escapes, line breaks, control bytes, NUL, DEL, multibyte
// UTF-8 and the empty string. Each name becomes the test's suffix, so it must be a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Values, TfvarsRoundTripTest,
    ::testing::Values(
        RoundTripCase{"Ordinary", "demo-1.example"}, RoundTripCase{"Quote", R"(say "hi")"},
        RoundTripCase{"Backslash", R"(a\b)"}, RoundTripCase{"TrailingBackslash", "a\\"},
        RoundTripCase{"Interpolation", "${x}"}, RoundTripCase{"QuotedInterpolation", R"(a${"x"}b)"},
        RoundTripCase{"Directive", "%{ if true }"}, RoundTripCase{"EscapedInterpolation", "$${"},
        RoundTripCase{"EscapedDirective", "%%{"}, RoundTripCase{"LineFeed", "a\nb"},
        RoundTripCase{"CarriageReturn", "a\rb"}, RoundTripCase{"Tab", "a\tb"},
        RoundTripCase{"ControlCharacter",
                      "a\x01"
                      "b"},
        RoundTripCase{"Nul", std::string("a\0b", 3)}, RoundTripCase{"Delete", "a\x7f"},
        RoundTripCase{"NonAscii", "\u00e9\u2603"}, RoundTripCase{"Empty", ""}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tessaly
