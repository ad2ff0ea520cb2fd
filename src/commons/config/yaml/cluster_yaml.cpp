// The cluster access record's YAML form, shared by config.yaml (`settings.kube_config`) and
// meta.yaml (`data.kubernetes_cluster`): the auth method is a mapping under the local tag of its
// variant.

#include <array>
#include <string>
#include <string_view>

#include "commons/config/yaml/codecs.h"
#include "commons/config/yaml/config_yaml.h"

namespace tessaly::config {

namespace yaml_forms {

namespace {

using yaml::optional;
using yaml::required;

// Table of the kubeconfig alternative: path must be present, context may be left out; `name`
// labels the record in its spec.
struct KubeconfigFileDef {
  using T = KubernetesAuthMethod::KubeconfigFile;
  static constexpr std::string_view name = "struct variant KubernetesAuthMethod::KubeconfigFile";
  static constexpr std::array fields{required<&T::path>("path"), optional<&T::context>("context")};
};

struct TokenDef {
  using T = KubernetesAuthMethod::ServiceAccountToken;
  static constexpr std::string_view name =
      "struct variant KubernetesAuthMethod::ServiceAccountToken";
  // The token is read through SecretCodec, so it goes straight into the secret type. ca_cert may
  // be left out and is marked omit_empty.
  static constexpr std::array fields{required<&T::server_url>("server_url"),
                                     required<&T::token, SecretCodec>("token"),
                                     optional<&T::ca_cert>("ca_cert").omit_empty()};
};

struct CertificateDef {
  using T = KubernetesAuthMethod::ClientCertificate;
  static constexpr std::string_view name = "struct variant KubernetesAuthMethod::ClientCertificate";
  // Certificate and key are required text; ca_cert is handled as in the token table.
  static constexpr std::array fields{
      required<&T::server_url>("server_url"), required<&T::client_cert>("client_cert"),
      required<&T::client_key>("client_key"), optional<&T::ca_cert>("ca_cert").omit_empty()};
};

using AuthDefs = Alternatives<KubeconfigFileDef, TokenDef, CertificateDef>;

struct AuthMethodCodec {
  static Read<KubernetesAuthMethod> read(Reader& reader, Node node) {
    // read_variant resolves the node's tag against k_auth_method_names. The chosen index selects
    // the alternative table, and the body is read as that record.
    TRY_ASSIGN(const yaml::VariantChoice choice,
               yaml::read_variant(reader, node, yaml::Variants{k_auth_method_names, 0b111}));
    KubernetesAuthMethod out;
    // The order of k_auth_method_names must match the variant's and AuthDefs'. Alternatives::read
    // static_asserts each table's type against the variant alternative at that index.
    TRY_ASSIGN(out.value, AuthDefs::read<decltype(out.value)>(choice.index, reader, choice.body));
    return out;
  }
  static void write(Emitter& out, const KubernetesAuthMethod& auth) {
    // The tag is "!" plus the variant name, for example "!ServiceAccountToken", the local tag the
    // reader resolves.
    const std::string tag = "!" + std::string(auth.variant_name());
    // visit hands over the table of the held alternative, so only that alternative's fields are
    // written, under the tag.
    AuthDefs::visit(auth.value, [&](const auto& spec, const auto& alternative) {
      yaml::write_record(out, spec, alternative, tag);
    });
  }
};

struct ClusterDef {
  using T = KubernetesCluster;
  static constexpr std::string_view name = "struct KubernetesCluster";
  // auth_method goes through AuthMethodCodec rather than a plain record table, because it is a
  // tagged variant.
  static constexpr std::array fields{required<&T::name>("name"),
                                     required<&T::server_url>("server_url"),
                                     required<&T::auth_method, AuthMethodCodec>("auth_method")};
};

using OptionalCluster =
    yaml::OptionalCodec<KubernetesCluster, RecordOf<KubernetesCluster, ClusterDef>>;

}  // namespace

}  // namespace yaml_forms

// Forwards to the codec in the anonymous namespace, so the tables stay private to this file.
yaml::Read<std::optional<KubernetesCluster>> OptionalKubernetesClusterCodec::read(
    yaml::Reader& reader, yaml::Node node) {
  return yaml_forms::OptionalCluster::read(reader, node);
}

void OptionalKubernetesClusterCodec::write(yaml::Emitter& out,
                                           const std::optional<KubernetesCluster>& cluster) {
  yaml_forms::OptionalCluster::write(out, cluster);
}

// Free-function form of the same read.
yaml::Read<std::optional<KubernetesCluster>> read_optional_kubernetes_cluster(yaml::Reader& reader,
                                                                              yaml::Node node) {
  return OptionalKubernetesClusterCodec::read(reader, node);
}

}  // namespace tessaly::config
