/*
 * Checks VirtuozzoProvider's fixed name and tool list, and that its debug string hides the cloud
 * password and the key passphrase while printing the other record fields. A third test checks that
 * the embedded Terraform asset table matches, in order and byte for byte, the files under
 * assets/terraform.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/provisioner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "assets/terraform.h"

namespace tessaly {
namespace {

// Uses two distinct secrets, so the debug test can search for each one separately.
VmProviderRecord sample_record() {
  VmProviderRecord record;
  record.work_dir = "/var/lib/state";
  record.openstack_credentials.username = "admin";
  record.openstack_credentials.password = SecretString("cloud-secret");
  record.vm_config = {1, 2, "va-2-8", "va-8-16", "demo"};
  record.ssh_config.user = "ubuntu";
  record.ssh_config.private_key_password = SecretString("key-secret");
  return record;
}

TEST(VirtuozzoProviderTest, NameAndTools) {
  const VirtuozzoProvider provider(sample_record());
  EXPECT_EQ(provider.name(), "Virtuozzo Cloud (OpenStack)");
  EXPECT_EQ(provider.dependencies(), std::vector<ToolDependency>{terraform_dependency()});
}

TEST(VirtuozzoProviderTest, DebugDescriptionMasksThePasswordAndThePassphrase) {
  const std::string text = VirtuozzoProvider(sample_record()).debug_string();
  EXPECT_EQ(text.find("cloud-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("key-secret"), std::string::npos) << text;
  // Only the start, one middle fragment and the end are pinned; the fields between them may
  // change. The empty auth_url shows that unset strings print as "".
  EXPECT_TRUE(text.starts_with(R"(VirtuozzoProvider { work_dir: "/var/lib/state", )"
                               R"(openstack_credentials: OpenStackConfig { auth_url: "", )"
                               R"(username: "admin", password: ***, )"))
      << text;
  EXPECT_NE(text.find(R"(vm_config: VMConfig { master_count: 1, worker_count: 2, )"
                      R"(master_flavor: "va-2-8", worker_flavor: "va-8-16", )"
                      R"(vm_name_prefix: "demo" }, ssh_config: SshConfig { user: "ubuntu", )"),
            std::string::npos)
      << text;
  // The passphrase is optional; when set, it prints as Some(***).
  EXPECT_TRUE(text.ends_with("private_key_password: Some(***) } }")) << text;
}

TEST(TerraformAssetsTest, EmbeddedFilesAreTheFilesUnderAssets) {
  const auto& files = assets::terraform::k_files;
  // Exactly three embedded files, compared in the order main, variables, outputs.
  ASSERT_EQ(std::size(files), 3U);
  const char* const order[] = {"main.tf", "variables.tf", "outputs.tf"};
  for (std::size_t at = 0; at < std::size(files); ++at) {
    EXPECT_EQ(files[at].name, order[at]);
    // Read in binary mode, so line endings are not translated and the bytes compare exactly.
    std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/assets/terraform/" + order[at],
                     std::ios::binary);
    const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that fails to open reads as empty, so this guards against matching an empty embedded
    // entry.
    EXPECT_FALSE(on_disk.empty()) << order[at];
    EXPECT_EQ(files[at].bytes, on_disk) << order[at];
  }
}

}  // namespace
}  // namespace tessaly
