#pragma once
// Configuration samples shared by the tests of the cluster stages and their steps, whose
// fingerprints the tests pin: a full_install infrastructure and ssh settings under "~/.ssh".

#include <optional>
#include <string>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "commons/config/settings.h"

namespace tessaly::test {

inline config::Infrastructure sample_full_install(std::string_view password = "never-hashed") {
  config::Infrastructure::FullInstall full;
  full.vm_config = {3, 2, "va-2-8", "va-8-16", "k8s"};
  auto& cloud = full.provider_credentials.openstack;
  cloud.auth_url = "https://keystone.example:5000/v3";
  cloud.username = "admin";
  cloud.password = SecretString(password);
  cloud.domain_name = "Default";
  cloud.tenant_name = "demo";
  cloud.network_name = "net0";
  cloud.network_uuid = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  cloud.image_uuid = *Uuid::parse("00000000-0000-0000-0000-000000000002");
  return config::Infrastructure{full};
}

// User "ubuntu", keys "~/.ssh/id_ed25519.pub" and "~/.ssh/id_ed25519".
inline config::SshConfig sample_ssh(std::optional<std::string> passphrase = std::nullopt) {
  config::SshConfig settings;
  settings.user = "ubuntu";
  settings.public_key.path = "~/.ssh/id_ed25519.pub";
  settings.private_key.path = "~/.ssh/id_ed25519";
  if (passphrase) settings.private_key_password = SecretString(*passphrase);
  return settings;
}

}  // namespace tessaly::test
