#pragma once
// The free-form `custom_values`: read through the YAML layer's value reader (depth, aliases and
// duplicate keys checked there) and held as config::YamlValue, whose scalars keep a text and
// whether that text is written plain. Non-text scalars are held in their canonical spelling.

#include "commons/config/free_form.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace tessaly::config {

yaml::Read<YamlValue> read_custom_values(yaml::Reader& reader, yaml::Node node);

// Writes the value so that reading it back gives an equal value.
void write_custom_values(yaml::Emitter& out, const YamlValue& value);

}  // namespace tessaly::config
