/*
 * Reads the fixture types whose YAML form is not a plain record. Each reader first picks a variant
 * position from a name table, taken either from the node itself or from a tag key inside its
 * mapping. It then reads what remains as a record through a RecordSpec, or hands it to that
 * alternative's own Codec. Infrastructure passes its remaining content on as a buffered value, so
 * FullInstall and the OpenStack reader below it work from that buffer. read_root and error_text
 * wrap the Root codec for the tests.
 */
#include "fixture.h"

namespace tessaly::yaml {

namespace {

// read_variant yields a position in this table: 0 is read as KubeconfigFile, and anything else as
// ServiceAccountToken.
constexpr std::array<std::string_view, 2> k_auth_names{"KubeconfigFile", "ServiceAccountToken"};
constexpr std::array<std::string_view, 2> k_infra_names{"full_install", "k8s_installation"};
// The aliases map two more spellings onto position 0, which is why the unknown-provider error
// lists three names.
constexpr std::array<std::string_view, 1> k_provider_names{"OpenStack"};
constexpr std::array<VariantAlias, 2> k_provider_aliases{VariantAlias{"openstack", 0},
                                                         VariantAlias{"virtuozzo", 0}};
constexpr std::array<std::string_view, 3> k_cert_names{"manual", "http01", "dns01"};
// The chosen position is cast to Dns01Provider, so this order must match its enumerators:
// cloudflare is 0, route53 is 1.
constexpr std::array<std::string_view, 2> k_dns_names{"cloudflare", "route53"};

constexpr std::array k_kubeconfig_fields{required<&fixture::KubeconfigFile::path>("path"),
                                         optional<&fixture::KubeconfigFile::context>("context")};
constexpr std::array k_token_fields{
    required<&fixture::ServiceAccountToken::server_url>("server_url"),
    required<&fixture::ServiceAccountToken::token>("token")};

}  // namespace

Read<fixture::AuthMethod> Codec<fixture::AuthMethod>::read(Reader& reader, Node node) {
  TRY_ASSIGN(const VariantChoice choice, read_variant(reader, node, Variants{k_auth_names, 0b11}));
  // The RecordSpec name is the text that type errors quote after "expected", as in expected struct
  // variant KubernetesAuthMethod::KubeconfigFile.
  if (choice.index == 0) {
    return read_record(
        reader, choice.body,
        RecordSpec<fixture::KubeconfigFile>{"struct variant KubernetesAuthMethod::KubeconfigFile",
                                            k_kubeconfig_fields});
  }
  return read_record(
      reader, choice.body,
      RecordSpec<fixture::ServiceAccountToken>{
          "struct variant KubernetesAuthMethod::ServiceAccountToken", k_token_fields});
}

// read_tagged takes the provider key off; the remaining keys are checked against this Codec's own
// fields table.
Read<fixture::OpenStack> Codec<fixture::OpenStack>::read(const Buffered& value) {
  const TaggedSpec spec{"internally tagged enum Provider", "provider",
                        Variants{k_provider_names, 0b1, k_provider_aliases}};
  TRY_ASSIGN(const Tagged tagged, read_tagged(value, spec));
  return read_record(tagged.content,
                     RecordSpec<fixture::OpenStack>{"struct OpenStackConfig", fields});
}

Read<fixture::Infrastructure> Codec<fixture::Infrastructure>::read(Reader& reader, Node node) {
  const TaggedSpec spec{"internally tagged enum Infrastructure", "type",
                        Variants{k_infra_names, 0b11}};
  TRY_ASSIGN(const Tagged tagged, read_tagged(reader, node, spec));
  if (tagged.variant == 0) {
    TRY_ASSIGN(fixture::FullInstall full, Codec<fixture::FullInstall>::read(tagged.content));
    return fixture::Infrastructure(std::move(full));
  }
  TRY_ASSIGN(fixture::K8sInstallation k8s, Codec<fixture::K8sInstallation>::read(tagged.content));
  return fixture::Infrastructure(std::move(k8s));
}

Read<fixture::Dns01Provider> Codec<fixture::Dns01Provider>::read(const Buffered& value) {
  // The tests show that a plain name and a single-key mapping such as {cloudflare: {}} both select
  // a variant, while a number is refused.
  TRY_ASSIGN(const BufferedChoice choice, read_variant(value, Variants{k_dns_names}));
  return static_cast<fixture::Dns01Provider>(choice.index);
}

Read<fixture::CertManager> Codec<fixture::CertManager>::read(Reader& reader, Node node) {
  const TaggedSpec spec{"internally tagged enum CertManagerInput", "type",
                        Variants{k_cert_names, 0b111}};
  return read_flattened<fixture::CertManager>(
      reader, node, "struct CertManagerInput", spec,
      [](std::size_t variant, const Buffered& rest) -> Read<fixture::CertManager> {
        // Positions follow k_cert_names; the default case covers position 2, dns01.
        switch (variant) {
          case 0: {
            TRY_ASSIGN(fixture::Manual manual, Codec<fixture::Manual>::read(rest));
            return fixture::CertManager(std::move(manual));
          }
          case 1: {
            TRY_ASSIGN(fixture::Http01 http, Codec<fixture::Http01>::read(rest));
            return fixture::CertManager(std::move(http));
          }
          default: {
            TRY_ASSIGN(fixture::Dns01 dns, Codec<fixture::Dns01>::read(rest));
            return fixture::CertManager(std::move(dns));
          }
        }
      });
}

}  // namespace tessaly::yaml

namespace fixture {

Read<Root> read_root(std::string_view text) {
  return yaml::read_document<Root>(text, [](yaml::Reader& reader, yaml::Node node) {
    return yaml::Codec<Root>::read(reader, node);
  });
}

std::string error_text(std::string_view text) {
  const Read<Root> root = read_root(text);
  // Returns the whole error text, path and position included, so a test can compare it as one
  // string.
  return root ? "ok" : root.error().text();
}

}  // namespace fixture
