#pragma once
// A secret provider of the bundle step: produces the data of one chart Secret from the run's
// context. The built-in providers and the mapping of their output belong to the bundle step.

#include <map>
#include <optional>
#include <string>

#include "support/result.h"

namespace tessaly {

class InstallContext;

// Secret data: key to value, in byte order of the keys.
using SecretData = std::map<std::string, std::string>;

class SecretProvider {
 public:
  SecretProvider() = default;
  SecretProvider(const SecretProvider&) = delete;
  SecretProvider& operator=(const SecretProvider&) = delete;
  virtual ~SecretProvider() = default;

  // The provider's data for this run; none when it has nothing to give. Reads the context only.
  virtual Result<std::optional<SecretData>> provide(const InstallContext& context) const = 0;
};

}  // namespace tessaly
