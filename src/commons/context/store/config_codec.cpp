#include "commons/context/store/config_codec.h"

namespace tessaly {

// The configuration's YAML writer and reader are not part of this build yet: saving a
// configuration fails with a clear message rather than writing a file that would not read back.
ConfigCodec default_config_codec() {
  return ConfigCodec{
      [](const config::Config&) -> Result<std::string> {
        return Error("the configuration's YAML writer is not available in this build");
      },
      [](std::string_view) -> Result<config::Config> {
        return Error("the configuration's YAML reader is not available in this build");
      },
  };
}

}  // namespace tessaly
