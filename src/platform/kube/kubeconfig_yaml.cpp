// The kubeconfig document's YAML form: one field table per record reads it and writes it back,
// keeping unknown keys in order.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/kube/kubeconfig.h"
#include "platform/yaml/codec.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"
#include "support/files.h"

namespace tessaly::yaml {
namespace {

// Any YAML value, written back as read.
struct RawValueCodec {
  // Keeps any node as a YamlValue and writes it back unchanged, for fields such as `preferences`
  // and `extension` that the model does not interpret.
  static Read<YamlValue> read(Reader& reader, Node node) { return read_yaml_value(reader, node); }
  static void write(Emitter& out, const YamlValue& value) { out.value(value); }
};

// A list that may also be written as null or left empty.
template <typename T>
struct EntryListCodec {
  static Read<std::vector<T>> read(Reader& reader, Node node) {
    // A node that is_none reports as none becomes an empty list instead of a type error.
    TRY_ASSIGN(const bool none, is_none(reader, node));
    if (none) {
      return std::vector<T>();
    }
    return ListCodec<T>::read(reader, node);
  }
  // Writing is a plain list; the field tables' omit_empty drops an empty one.
  static void write(Emitter& out, const std::vector<T>& items) { ListCodec<T>::write(out, items); }
};

// `kind` and `apiVersion`: when given and not empty, only the one value this model reads.
template <const char* Key, const char* Expected>
struct FixedTextCodec {
  static Read<std::optional<std::string>> read(Reader& reader, Node node) {
    TRY_ASSIGN(std::optional<std::string> text, OptionalCodec<std::string>::read(reader, node));
    // An empty or absent value is accepted. The error names the key and the expected value, never
    // the text that was read, for example "unsupported kind, expected `Config`".
    if (text && !text->empty() && *text != Expected) {
      // The error position comes from the node that reader.resolve returns.
      TRY_ASSIGN(const Node resolved, reader.resolve(node));
      return tl::unexpected(
          reader.error_at(resolved, fmt::format("unsupported {}, expected `{}`", Key, Expected)));
    }
    return text;
  }
  static void write(Emitter& out, const std::optional<std::string>& text) {
    OptionalCodec<std::string>::write(out, text);
  }
};

// Named constexpr arrays, not literals, because a string literal cannot be a template argument
// while an array with namespace linkage can.
constexpr char k_kind_key[] = "kind";
constexpr char k_kind[] = "Config";
constexpr char k_api_version_key[] = "apiVersion";
constexpr char k_api_version[] = "v1";

// Aliases for the optional codecs that the field tables below use.
template <typename T>
using Opt = OptionalCodec<T>;
using SecretOpt = OptionalCodec<SecretString, SecretStringCodec>;
using SecretMapOpt = OptionalCodec<std::map<std::string, SecretString>,
                                   TextMapCodec<SecretString, SecretStringCodec>>;
using RawOpt = OptionalCodec<YamlValue, RawValueCodec>;

}  // namespace

template <>
struct Codec<kube::NamedExtension> : RecordCodec<kube::NamedExtension> {
  using T = kube::NamedExtension;
  static constexpr std::string_view name = "struct NamedExtension";
  // `name` is required; an absent `extension` is left out on write.
  static constexpr std::array fields{required<&T::name>("name"),
                                     optional<&T::extension, RawOpt>("extension").omit_empty()};
  static constexpr auto kept = &T::kept;
};

using ExtensionsOpt = OptionalCodec<std::vector<kube::NamedExtension>>;

template <>
struct Codec<kube::ClusterDetails> : RecordCodec<kube::ClusterDetails> {
  using T = kube::ClusterDetails;
  static constexpr std::string_view name = "struct Cluster";
  // The field order follows the kubeconfig keys. Any key not listed here is collected into `kept`.
  static constexpr std::array fields{
      optional<&T::server>("server").omit_empty(),
      optional<&T::tls_server_name>("tls-server-name").omit_empty(),
      optional<&T::insecure_skip_tls_verify>("insecure-skip-tls-verify").omit_empty(),
      optional<&T::certificate_authority>("certificate-authority").omit_empty(),
      optional<&T::certificate_authority_data>("certificate-authority-data").omit_empty(),
      optional<&T::proxy_url>("proxy-url").omit_empty(),
      optional<&T::disable_compression>("disable-compression").omit_empty(),
      optional<&T::extensions, ExtensionsOpt>("extensions").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::AuthProviderConfig> : RecordCodec<kube::AuthProviderConfig> {
  using T = kube::AuthProviderConfig;
  static constexpr std::string_view name = "struct AuthProviderConfig";
  // Each `config` value is read as a SecretString.
  static constexpr std::array fields{required<&T::name>("name"),
                                     optional<&T::config, SecretMapOpt>("config").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::ExecEnvEntry> : RecordCodec<kube::ExecEnvEntry> {
  using T = kube::ExecEnvEntry;
  static constexpr std::string_view name = "struct ExecEnvVar";
  // Both `name` and `value` are required, so an env entry without a value fails to read.
  static constexpr std::array fields{required<&T::name>("name"), required<&T::value>("value")};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::ExecConfig> : RecordCodec<kube::ExecConfig> {
  using T = kube::ExecConfig;
  static constexpr std::string_view name = "struct ExecConfig";
  static constexpr std::array fields{
      optional<&T::api_version>("apiVersion").omit_empty(),
      optional<&T::command>("command").omit_empty(),
      optional<&T::args>("args").omit_empty(),
      optional<&T::env>("env").omit_empty(),
      optional<&T::install_hint>("installHint").omit_empty(),
      optional<&T::provide_cluster_info>("provideClusterInfo").omit_empty(),
      optional<&T::interactive_mode>("interactiveMode").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::UserDetails> : RecordCodec<kube::UserDetails> {
  using T = kube::UserDetails;
  static constexpr std::string_view name = "struct AuthInfo";
  // Only client-key-data, token and password use SecretString codecs. Certificate data and paths
  // are plain text.
  static constexpr std::array fields{
      optional<&T::client_certificate>("client-certificate").omit_empty(),
      optional<&T::client_certificate_data>("client-certificate-data").omit_empty(),
      optional<&T::client_key>("client-key").omit_empty(),
      optional<&T::client_key_data, SecretOpt>("client-key-data").omit_empty(),
      optional<&T::token, SecretOpt>("token").omit_empty(),
      optional<&T::token_file>("tokenFile").omit_empty(),
      optional<&T::as>("as").omit_empty(),
      optional<&T::as_groups>("as-groups").omit_empty(),
      optional<&T::username>("username").omit_empty(),
      optional<&T::password, SecretOpt>("password").omit_empty(),
      optional<&T::auth_provider>("auth-provider").omit_empty(),
      optional<&T::exec>("exec").omit_empty(),
      optional<&T::extensions, ExtensionsOpt>("extensions").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::ContextDetails> : RecordCodec<kube::ContextDetails> {
  using T = kube::ContextDetails;
  static constexpr std::string_view name = "struct Context";
  // A context without `cluster` reads as "".
  static constexpr std::array fields{
      defaulted<&T::cluster, [] { return std::string(); }>("cluster"),
      optional<&T::user>("user").omit_empty(),
      optional<&T::namespace_name>("namespace").omit_empty(),
      optional<&T::extensions, ExtensionsOpt>("extensions").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::NamedCluster> : RecordCodec<kube::NamedCluster> {
  using T = kube::NamedCluster;
  static constexpr std::string_view name = "struct NamedCluster";
  static constexpr std::array fields{required<&T::name>("name"),
                                     optional<&T::cluster>("cluster").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::NamedUser> : RecordCodec<kube::NamedUser> {
  using T = kube::NamedUser;
  static constexpr std::string_view name = "struct NamedAuthInfo";
  static constexpr std::array fields{required<&T::name>("name"),
                                     optional<&T::user>("user").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::NamedContext> : RecordCodec<kube::NamedContext> {
  using T = kube::NamedContext;
  static constexpr std::string_view name = "struct NamedContext";
  static constexpr std::array fields{required<&T::name>("name"),
                                     optional<&T::context>("context").omit_empty()};
  static constexpr auto kept = &T::kept;
};

template <>
struct Codec<kube::Kubeconfig> : RecordCodec<kube::Kubeconfig> {
  using T = kube::Kubeconfig;
  static constexpr std::string_view name = "struct Config";
  // The three lists read as empty when missing or null and are left out on write when empty. The
  // table order is the key order write_kubeconfig_yaml documents.
  static constexpr std::array fields{
      defaulted<&T::clusters, [] { return std::vector<kube::NamedCluster>(); },
                EntryListCodec<kube::NamedCluster>>("clusters")
          .omit_empty(),
      defaulted<&T::users, [] { return std::vector<kube::NamedUser>(); },
                EntryListCodec<kube::NamedUser>>("users")
          .omit_empty(),
      defaulted<&T::contexts, [] { return std::vector<kube::NamedContext>(); },
                EntryListCodec<kube::NamedContext>>("contexts")
          .omit_empty(),
      optional<&T::current_context>("current-context").omit_empty(),
      optional<&T::kind, FixedTextCodec<k_kind_key, k_kind>>("kind").omit_empty(),
      optional<&T::api_version, FixedTextCodec<k_api_version_key, k_api_version>>("apiVersion")
          .omit_empty(),
      optional<&T::preferences, RawOpt>("preferences").omit_empty(),
      optional<&T::extensions, ExtensionsOpt>("extensions").omit_empty()};
  static constexpr auto kept = &T::kept;
};

}  // namespace tessaly::yaml

namespace tessaly::kube {

namespace {

// Named function so its address can be passed to read_documents.
yaml::Read<Kubeconfig> read_kubeconfig_node(yaml::Reader& reader, yaml::Node node) {
  return yaml::Codec<Kubeconfig>::read(reader, node);
}

// Encoding is detected from the input, and every document is read before any merge. Merging starts
// from an empty Kubeconfig, so the first document is copied and later ones fill only what it
// lacks. No documents give an empty Kubeconfig.
Result<Kubeconfig> parse_kubeconfig_documents(std::string_view text) {
  TRY_ASSIGN(
      std::vector<Kubeconfig> docs,
      yaml::to_result(yaml::read_documents<Kubeconfig>(
          text, &read_kubeconfig_node,
          yaml::ReadOptions{.encoding = yaml::InputEncoding::Detect, .shown = yaml::Shown::Kind})));
  Kubeconfig merged;
  for (Kubeconfig& doc : docs) {
    TRY_ASSIGN(merged, merge_kubeconfigs(std::move(merged), std::move(doc)));
  }
  return merged;
}

}  // namespace

Result<Kubeconfig> parse_kubeconfig_yaml(std::string_view text) {
  // from_yaml takes exactly one document, and an empty stream is an error here, unlike in
  // read_kubeconfig_file.
  return yaml::to_result(yaml::from_yaml<Kubeconfig>(
      text,
      yaml::ReadOptions{.empty_stream = yaml::EmptyStream::Error, .shown = yaml::Shown::Kind}));
}

Result<Kubeconfig> read_kubeconfig_file(const std::filesystem::path& path) {
  // Read and parse run in one lambda so that errors from both get the same "Failed to read
  // kubeconfig" context.
  return [&]() -> Result<Kubeconfig> {
    TRY_ASSIGN(const std::string text, read_file(path));
    return parse_kubeconfig_documents(text);
  }()
                      .with_context("Failed to read kubeconfig '{}'", path.string());
}

Result<std::string> write_kubeconfig_yaml(const Kubeconfig& doc) {
  // kubectl reads YAML 1.1: "yes" or "012" unquoted would reach it as a boolean or a number.
  yaml::Emitter out(yaml::PlainTexts::AlsoYaml11);
  yaml::Codec<Kubeconfig>::write(out, doc);
  // The Emitter's finish produces the text, or the error the call returns.
  return out.finish();
}

}  // namespace tessaly::kube
