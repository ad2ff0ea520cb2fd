#pragma once
// The built-in secret providers: `harbor-pull-secret`, `cluster-issuer-manual-tls`,
// `cluster-issuer-dns01` and `platform-core-smtp`. Each holds a copy of its catalogue entry's
// SecretSpec and nothing else; every call reads the configuration (and files) afresh.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commons/config/harbor_credentials.h"
#include "commons/context/secret_provider.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "support/result.h"

namespace tessaly {

class BuiltinSecretProvider : public SecretProvider {
 public:
  explicit BuiltinSecretProvider(catalogue::SecretSpec spec) : m_spec(std::move(spec)) {}

  // The Secret the data goes to (name, namespace, type, labels, annotations, mapping).
  const catalogue::SecretSpec& spec() const { return m_spec; }

  // provide(), then map_secret_data() when the secret has a mapping; errors pass unchanged and
  // nothing stays nothing.
  Result<std::optional<SecretData>> provide_and_map(const InstallContext& context) const;

 private:
  catalogue::SecretSpec m_spec;
};

// The `.dockerconfigjson` text: compact, members in byte order,
// {"auths":{HOST:{"auth":B64(USER:PASSWORD),"password":…,"username":…}}}, or {"auths":{}} without
// credentials or when both the user name and the password are empty.
std::string docker_config_json(const std::optional<config::HarborCredentials>& credentials);

// The built-in provider of `id` (compared byte for byte) holding a copy of `config`'s spec; null
// for any other id.
std::unique_ptr<SecretProvider> make_builtin_secret_provider(
    std::string_view id, const catalogue::SecretProviderConfig& config);

}  // namespace tessaly
