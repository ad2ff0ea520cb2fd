/*
 * Reads the catalogue's secret-provider and value-provider maps from YAML by composing field
 * tables into table codecs. Each map value goes through SecretProviderCodec or ValueProviderCodec.
 * Their field lists give each key, whether it is required, and the codec for its value. The secret
 * type has its own codec, which matches the word against k_type_words. That array's order also
 * gives each enumerator's word, so secret_type_word and kubernetes_secret_type depend on
 * SecretType keeping the same order.
 */
#include "commons/executors/tasks/product/catalogue/provider_config.h"

#include <array>

#include "commons/executors/tasks/product/catalogue/catalogue_yaml.h"

namespace tessaly::catalogue {

namespace {

using yaml::Node;
using yaml::Read;
using yaml::Reader;

// The array index is the SecretType value: "opaque" is 0 (Opaque), "tls" is 1 and
// "dockerconfigjson" is 2. Reordering this array or the enum changes which word reads as which
// type.
constexpr std::array<std::string_view, 3> k_type_words{"opaque", "tls", "dockerconfigjson"};

struct SecretTypeCodec {
  static Read<SecretType> read(Reader& reader, Node node) {
    TRY_ASSIGN(const Node resolved, reader.resolve(node));
    TRY_ASSIGN(const std::string word, yaml::read_text(reader, resolved));
    // Matching is exact and case-sensitive, so "TLS" falls through to the unknown-variant error,
    // which lists the accepted words.
    for (std::size_t i = 0; i < k_type_words.size(); ++i) {
      if (word == k_type_words[i]) {
        return static_cast<SecretType>(i);
      }
    }
    return tl::unexpected(reader.error_at(resolved, yaml::unknown_variant(word, k_type_words)));
  }
};

using TextMapCodec = yaml::TextMapCodec<std::string>;
using OptionalTextMapCodec = yaml::OptionalCodec<TextMap, TextMapCodec>;

// `mapping` is wrapped in OptionalCodec, so an absent key stays std::nullopt and is kept apart
// from an empty map. Annotations and labels use the plain map codec and end up as a TextMap
// directly.
constexpr std::array k_secret_spec_fields{
    yaml::required<&SecretSpec::namespace_name>("namespace"),
    yaml::required<&SecretSpec::name>("name"),
    yaml::required<&SecretSpec::type, SecretTypeCodec>("type"),
    yaml::optional<&SecretSpec::mapping, OptionalTextMapCodec>("mapping"),
    yaml::optional<&SecretSpec::annotations, TextMapCodec>("annotations"),
    yaml::optional<&SecretSpec::labels, TextMapCodec>("labels"),
};

// The name is a template argument of TableCodec, so it must be a namespace-scope array with
// linkage rather than a string literal.
constexpr char k_secret_spec_name[] = "struct SecretSpec";
using SecretSpecCodec = TableCodec<SecretSpec, k_secret_spec_fields, k_secret_spec_name>;

constexpr std::array k_secret_provider_fields{
    yaml::required<&SecretProviderConfig::secret, SecretSpecCodec>("secret"),
};

constexpr char k_secret_provider_name[] = "struct SecretProviderConfig";
using SecretProviderCodec =
    TableCodec<SecretProviderConfig, k_secret_provider_fields, k_secret_provider_name>;

constexpr std::array k_value_provider_fields{
    yaml::optional<&ValueProviderConfig::mapping, OptionalTextMapCodec>("mapping"),
};

constexpr char k_value_provider_name[] = "struct ValueProviderConfig";
using ValueProviderCodec =
    TableCodec<ValueProviderConfig, k_value_provider_fields, k_value_provider_name>;

}  // namespace

// The index is the enumerator's value, so `type` must be one of the three enumerators.
std::string_view secret_type_word(SecretType type) {
  return k_type_words[static_cast<std::size_t>(type)];
}

// This array follows the same order as k_type_words, so Tls gives "kubernetes.io/tls".
std::string_view kubernetes_secret_type(SecretType type) {
  static constexpr std::array<std::string_view, 3> k_kinds{"Opaque", "kubernetes.io/tls",
                                                           "kubernetes.io/dockerconfigjson"};
  return k_kinds[static_cast<std::size_t>(type)];
}

// Entries land in a std::map, so the result is ordered by key.
Read<SecretProviderMap> read_secret_providers(Reader& reader, Node node) {
  return yaml::TextMapCodec<SecretProviderConfig, SecretProviderCodec>::read(reader, node);
}

Read<ValueProviderMap> read_value_providers(Reader& reader, Node node) {
  return yaml::TextMapCodec<ValueProviderConfig, ValueProviderCodec>::read(reader, node);
}

}  // namespace tessaly::catalogue
