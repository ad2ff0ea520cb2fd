#include "commons/config/yaml/custom_values.h"

#include "platform/yaml/value.h"

namespace tessaly::config {

// `custom_values` is held in the YAML layer's own value type, so reading and writing are the
// layer's.
yaml::Read<YamlValue> read_custom_values(yaml::Reader& reader, yaml::Node node) {
  return yaml::read_yaml_value(reader, node);
}

void write_custom_values(yaml::Emitter& out, const YamlValue& value) { out.value(value); }

}  // namespace tessaly::config
