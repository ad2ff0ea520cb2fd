/*
 * Builds the store's default codec by wrapping the configuration's YAML serializer and string
 * parser in its two function slots.
 */
#include "commons/context/store/config_codec.h"

#include "commons/config/yaml/config_yaml.h"

namespace tessaly {

ConfigCodec default_config_codec() {
  return ConfigCodec{
      [](const config::Config& config) { return config::serialize_config(config); },
      [](std::string_view text) { return config::config_from_yaml_str(text); },
  };
}

}  // namespace tessaly
