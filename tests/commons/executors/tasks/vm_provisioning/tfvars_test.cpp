/*
 * Checks two helpers that produce Terraform variable text. append_hcl_escaped appends a value
 * escaped for a double-quoted HCL string. compose_tfvars writes one line per variable from an
 * OpenStack cloud config, a VM config and an SSH public key. The escaping rules run as a
 * parameterized suite, one named case per rule. The composed text is compared byte for byte with a
 * golden layout, then varied to show that UUIDs are normalized, the key is trimmed, and every
 * quoted value goes through the escaper.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/tfvars.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

// One escaping rule. name becomes the test's suffix through the lambda at the end of the
// instantiation, value is the input, and escaped is the text expected to be appended.
struct EscapeCase {
  std::string name;
  std::string value;
  std::string escaped;
};

class HclEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HclEscapeTest, EscapesForAQuotedString) {
  // Starting from non-empty text shows that the helper appends after what is already there instead
  // of replacing it.
  std::string out = "kept ";
  append_hcl_escaped(out, GetParam().value);
  EXPECT_EQ(out, "kept " + GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HclEscapeTest,
    ::testing::Values(EscapeCase{"Ordinary", "https://cloud.example:5000/v3",
                                 "https://cloud.example:5000/v3"},
                      EscapeCase{"Backslash", R"(a\b)", R"(a\\b)"},
                      EscapeCase{"TrailingBackslash", "a\\", "a\\\\"},
                      EscapeCase{"Quote", R"(say "hi")", R"(say \"hi\")"},
                      EscapeCase{"LineBreaksAndTab", "a\nb\rc\td", R"(a\nb\rc\td)"},
                      EscapeCase{"OtherControls", std::string("\x01\x1f\x7f\0", 4),
                                 R"(\u0001\u001F\u007F\u0000)"},
                      EscapeCase{"Interpolation", "${var.x}", "$${var.x}"},
                      EscapeCase{"Directive", "%{ if true }", "%%{ if true }"},
                      EscapeCase{"EscapedInterpolation", "$${", "$$${"},
                      EscapeCase{"EscapedDirective", "%%{", "%%%{"},
                      EscapeCase{"MarkersWithoutBrace", "$ %} 100% $", "$ %} 100% $"},
                      EscapeCase{"NonAscii", "\xc3\xa9\xe2\x98\x83", "\xc3\xa9\xe2\x98\x83"},
                      EscapeCase{"Empty", "", ""}),
    [](const auto& param_info) { return param_info.param.name; });

// Fixed cloud settings. Both UUID arguments must parse, since each parse result is taken with
// .value() without a check.
config::OpenStackConfig sample_cloud(std::string_view network_uuid, std::string_view image_uuid) {
  config::OpenStackConfig cloud;
  cloud.auth_url = "https://cloud.example:5000/v3";
  cloud.username = "u";
  cloud.password = SecretString("pw");
  cloud.domain_name = "Default";
  cloud.tenant_name = "proj";
  cloud.network_name = "net1";
  cloud.network_uuid = Uuid::parse(network_uuid).value();
  cloud.image_uuid = Uuid::parse(image_uuid).value();
  return cloud;
}

// Read against the golden text, this is one master, two workers, the master and worker flavors,
// and the prefix "demo", which also yields keypair_name "installer-keypair-demo".
const config::VMConfig k_demo_vms{1, 2, "va-2-8", "va-8-16", "demo"};

// Line 1 at the margin, the others after 12 blanks, "=" after 2 blanks on line 1 and 9 on the
// last, 12 blanks after the last line feed.
constexpr std::string_view k_golden =
    "openstack_auth_url  = \"https://cloud.example:5000/v3\"\n"
    "            openstack_username   = \"u\"\n"
    "            openstack_password   = \"pw\"\n"
    "            openstack_domain     = \"Default\"\n"
    "            openstack_tenant     = \"proj\"\n"
    "            network_name         = \"net1\"\n"
    "            network_uuid         = \"0e3f1a2b-1111-2222-3333-444455556666\"\n"
    "            image_uuid           = \"9b9b9b9b-aaaa-bbbb-cccc-ddddeeeeffff\"\n"
    "            master_count         = 1\n"
    "            worker_count         = 2\n"
    "            master_flavor        = \"va-2-8\"\n"
    "            worker_flavor        = \"va-8-16\"\n"
    "            ssh_public_key       = \"ssh-ed25519 AAAAC3Nz user@host\"\n"
    "            keypair_name         = \"installer-keypair-demo\"\n"
    "            vm_name_prefix         = \"demo\"\n"
    "            ";

// The key is passed with a trailing line feed that the golden line lacks, so composing must drop
// it. reveal() exposes the text of the result, which carries the password.
TEST(TfvarsTest, GoldenLayout) {
  const auto cloud =
      sample_cloud("0e3f1a2b-1111-2222-3333-444455556666", "9b9b9b9b-aaaa-bbbb-cccc-ddddeeeeffff");
  EXPECT_EQ(compose_tfvars(cloud, k_demo_vms, "ssh-ed25519 AAAAC3Nz user@host\n").reveal(),
            k_golden);
}

// Upper-case UUIDs, one of them in braces, must come out as the lower-case unbraced forms in the
// golden text. The key " \t\nssh-ed25519 A\nB\n" first loses its leading blanks and its final line
// feed; only the inner line feed remains, written as \n.
TEST(TfvarsTest, UuidsLowerCaseAndKeyTrimmedBeforeItsLineFeedsAreEscaped) {
  const auto cloud = sample_cloud("0E3F1A2B-1111-2222-3333-444455556666",
                                  "{9B9B9B9B-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
  std::string expected(k_golden);
  const std::string key_line = "\"ssh-ed25519 AAAAC3Nz user@host\"";
  // Only the key value differs from the golden text; the UUID lines must match it unchanged.
  expected.replace(expected.find(key_line), key_line.size(), R"("ssh-ed25519 A\nB")");
  EXPECT_EQ(compose_tfvars(cloud, k_demo_vms, " \t\nssh-ed25519 A\nB\n").reveal(), expected);
}

TEST(TfvarsTest, EveryQuotedValueIsEscaped) {
  auto cloud =
      sample_cloud("0e3f1a2b-1111-2222-3333-444455556666", "9b9b9b9b-aaaa-bbbb-cccc-ddddeeeeffff");
  // A quote and an interpolation in the password must come out as \" and $${.
  cloud.password = SecretString(R"(p"w${x})");
  config::VMConfig vms = k_demo_vms;
  // A prefix ending in a backslash checks that keypair_name, which is built from the prefix, is
  // escaped too, giving "installer-keypair-d\\".
  vms.vm_name_prefix = R"(d\)";
  const std::string text(compose_tfvars(cloud, vms, "k").reveal());
  // The whole composed text is printed on failure so the wrong line can be seen.
  EXPECT_NE(text.find(R"(openstack_password   = "p\"w$${x}")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(keypair_name         = "installer-keypair-d\\")"), std::string::npos);
  EXPECT_NE(text.find(R"(vm_name_prefix         = "d\\")"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
