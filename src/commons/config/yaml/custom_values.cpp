#include "commons/config/yaml/custom_values.h"

#include <string>

#include "platform/yaml/scalar.h"
#include "platform/yaml/value.h"

namespace tessaly::config {

namespace {

YamlValue scalar(std::string text, bool plain) {
  YamlValue out;
  out.scalar = std::move(text);
  out.plain = plain;
  return out;
}

// The reader bounds the depth of `value`, so this recursion is bounded too.
YamlValue convert(const yaml::YamlValue& value) {
  if (const auto* tagged = value.as_tagged()) {
    YamlValue out = convert(*tagged->value);
    out.tag = tagged->tag.substr(1);
    return out;
  }
  if (value.is_null()) {
    return scalar("null", true);
  }
  if (const bool* b = value.as_bool()) {
    return scalar(*b ? "true" : "false", true);
  }
  if (const auto* u = value.as_unsigned()) {
    return scalar(std::to_string(*u), true);
  }
  if (const auto* i = value.as_signed()) {
    return scalar(std::to_string(*i), true);
  }
  if (const double* f = value.as_float()) {
    return scalar(yaml::format_float(*f), true);
  }
  if (const std::string* text = value.as_text()) {
    // A text that a plain scalar would not give back (e.g. "123", "", "1e400") stays quoted.
    return scalar(*text, !yaml::plain_reads_as_other(*text));
  }
  YamlValue out;
  if (const auto* items = value.as_sequence()) {
    out.kind = YamlValue::Kind::Sequence;
    out.items.reserve(items->size());
    for (const auto& item : *items) {
      out.items.push_back(convert(item));
    }
    return out;
  }
  out.kind = YamlValue::Kind::Mapping;
  const auto* entries = value.as_mapping();
  out.entries.reserve(entries->size());
  for (const auto& [key, item] : *entries) {
    out.entries.emplace_back(convert(key), convert(item));
  }
  return out;
}

}  // namespace

yaml::Read<YamlValue> read_custom_values(yaml::Reader& reader, yaml::Node node) {
  TRY_ASSIGN(const yaml::YamlValue value, yaml::read_yaml_value(reader, node));
  return convert(value);
}

void write_custom_values(yaml::Emitter& out, const YamlValue& value) {
  const std::string tag = value.tag ? "!" + *value.tag : std::string();
  switch (value.kind) {
    case YamlValue::Kind::Scalar: {
      // Plain non-texts (numbers, booleans, null) are written plain; texts in the style that
      // reads back as the same text.
      std::optional<yaml::ScalarStyle> style;
      if (value.plain && yaml::plain_reads_as_other(value.scalar)) {
        style = yaml::ScalarStyle::Plain;
      }
      out.scalar(value.scalar, style, tag);
      return;
    }
    case YamlValue::Kind::Sequence:
      out.begin_sequence(tag);
      for (const auto& item : value.items) {
        write_custom_values(out, item);
      }
      out.end_sequence();
      return;
    case YamlValue::Kind::Mapping:
      out.begin_mapping(tag);
      for (const auto& [key, item] : value.entries) {
        write_custom_values(out, key);
        write_custom_values(out, item);
      }
      out.end_mapping();
      return;
  }
}

}  // namespace tessaly::config
