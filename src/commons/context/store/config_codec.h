#pragma once
// How the store turns a configuration into config.yaml text and back. The default forwards to
// the configuration's own YAML writer and reader.

#include <functional>
#include <string>
#include <string_view>

#include "commons/config/config.h"
#include "support/result.h"

namespace tessaly {

struct ConfigCodec {
  std::function<Result<std::string>(const config::Config&)> serialize;
  std::function<Result<config::Config>(std::string_view)> parse;
};

// The configuration's own writer and reader.
ConfigCodec default_config_codec();

}  // namespace tessaly
