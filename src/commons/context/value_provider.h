#pragma once
// A value provider of the bundle step: produces chart values (a JSON value) from the run's
// context. The built-in providers and their transforms belong to the bundle step.

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace tessaly {

class InstallContext;

class ValueProvider {
 public:
  ValueProvider() = default;
  ValueProvider(const ValueProvider&) = delete;
  ValueProvider& operator=(const ValueProvider&) = delete;
  virtual ~ValueProvider() = default;

  // The provider's output, already reshaped by its own mapping. Reads the context only.
  virtual Result<nlohmann::json> provide_and_transform(const InstallContext& context) const = 0;
};

}  // namespace tessaly
