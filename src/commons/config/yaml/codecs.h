#pragma once
// Field codecs of the configuration records for the YAML layer's record tables. They are plain
// structs passed to the tables explicitly (not specialisations of yaml::Codec), so that other
// modules may read the same record types with codecs of their own.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.h"
#include "platform/yaml/buffer.h"
#include "platform/yaml/record.h"
#include "platform/yaml/uuid_codec.h"
#include "platform/yaml/value.h"
#include "support/secret.h"

namespace tessaly::config::yaml_forms {

using yaml::Buffered;
using yaml::Node;
using yaml::Read;
using yaml::Reader;

// A record read by its table, directly or from a buffer. `Def` gives `name` and `fields`.
template <typename R, typename Def>
struct RecordOf {
  static yaml::RecordSpec<R> spec() {
    return yaml::RecordSpec<R>{Def::name, std::span<const yaml::Field<R>>(Def::fields)};
  }
  static Read<R> read(Reader& reader, Node node) { return yaml::read_record(reader, node, spec()); }
  static Read<R> read(const Buffered& value) { return yaml::read_record(value, spec()); }
};

struct TextCodec {
  static Read<std::string> read(Reader& reader, Node node) { return yaml::read_text(reader, node); }
  static Read<std::string> read(const Buffered& value) { return yaml::read_text(value); }
};

// A text read straight into the secret type; errors never show the value.
struct SecretCodec {
  static constexpr yaml::Shown shown = yaml::Shown::Kind;
  static Read<SecretString> read(Reader& reader, Node node) {
    TRY_ASSIGN(std::string text, yaml::read_text(reader, node));
    return SecretString(std::move(text));
  }
};

struct UuidCodec {
  static Read<Uuid> read(Reader& reader, Node node) { return yaml::read_uuid(reader, node); }
  static Read<Uuid> read(const Buffered& value) { return yaml::read_uuid(value); }
};

struct StepSetCodec {
  static Read<InstallStepSet> read(Reader& reader, Node node);
};

struct JsonCodec {
  static Read<JsonValue> read(Reader& reader, Node node) {
    return yaml::read_json_value(reader, node);
  }
};

struct CustomValuesCodec {
  static Read<YamlValue> read(Reader& reader, Node node);
};

struct HarborCodec {
  static Read<HarborConfig> read(Reader& reader, Node node);
};

struct AuthMethodCodec {
  static Read<KubernetesAuthMethod> read(Reader& reader, Node node);
};

struct OptionalClusterCodec {
  static Read<std::optional<KubernetesCluster>> read(Reader& reader, Node node);
};

struct InfrastructureCodec {
  static Read<Infrastructure> read(Reader& reader, Node node);
};

struct ProviderCodec {
  static Read<Provider> read(const Buffered& value);
};

struct Dns01ProviderCodec {
  static Read<Dns01Provider> read(const Buffered& value);
};

struct CertManagerCodec {
  static Read<CertManagerInput> read(Reader& reader, Node node);
};

}  // namespace tessaly::config::yaml_forms
