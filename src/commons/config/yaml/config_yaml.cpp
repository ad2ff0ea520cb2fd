// The configuration's YAML form: one table per record reads config.yaml and writes it back (the
// cluster access record's table is in cluster_yaml.cpp).

#include <array>
#include <string_view>
#include <utility>

#include "commons/config/yaml/codecs.h"
#include "commons/config/yaml/config_yaml.h"
#include "commons/config/yaml/custom_values.h"
#include "platform/yaml/read.h"

namespace tessaly::config {

namespace yaml_forms {

namespace {

using yaml::defaulted;
using yaml::optional;
using yaml::required;

// Opt and List default the inner codec to yaml::Codec<T>, so a field names a codec only when its
// type needs a non-default one, such as a record table or UuidCodec.
template <typename T, typename C = yaml::Codec<T>>
using Opt = yaml::OptionalCodec<T, C>;
template <typename T, typename C = yaml::Codec<T>>
using List = yaml::ListCodec<T, C>;

// StepSetCodec::read turns a matched name's position into k_install_steps[index], so position i
// here must name the step at position i there; for example "k8s" at index 1 yields
// k_install_steps[1], and reordering one array without the other reads names as the wrong steps.
constexpr std::array<std::string_view, 4> k_step_names{"vm", "k8s", "kubeconfig", "bundle"};
// Positions select the alternative in InfrastructureDefs: "full_install" is 0 and FullInstallDef,
// "k8s_installation" is 1 and K8sInstallationDef; the spec's mask 0b11 has one bit for each of the
// two names.
constexpr std::array<std::string_view, 2> k_infrastructure_names{"full_install",
                                                                 "k8s_installation"};
constexpr std::array<std::string_view, 1> k_provider_names{"openstack"};
// The alias maps "virtuozzo" to index 0, so a file may spell the provider either "openstack" or
// "virtuozzo" and both read as OpenStack; ProviderCodec::write emits this alias's name.
constexpr std::array<yaml::VariantAlias, 1> k_provider_aliases{yaml::VariantAlias{"virtuozzo", 0}};

// settings

struct PublicKeyDef {
  using T = PublicKeyConfig;
  // Each Def pairs the record type T with a label and a field table of keys in order; RecordOf<T,
  // Def> reads and writes the record from that table, so a key's spelling here is its spelling in
  // the file.
  static constexpr std::string_view name = "struct PublicKeyConfig";
  static constexpr std::array fields{required<&T::path>("path")};
};
using PublicKeyCodec = RecordOf<PublicKeyConfig, PublicKeyDef>;

// private_key reuses PublicKeyCodec because both keys hold the same one-key mapping with a
// required path; private_key_password is read through SecretCodec into a SecretString, and only it
// may be left out.
struct SshDef {
  using T = SshConfig;
  static constexpr std::string_view name = "struct SshConfig";
  static constexpr std::array fields{
      required<&T::user>("user"), required<&T::public_key, PublicKeyCodec>("public_key"),
      required<&T::private_key, PublicKeyCodec>("private_key"),
      optional<&T::private_key_password, Opt<SecretString, SecretCodec>>("private_key_password")
          .omit_empty()};
};
using SshCodec = RecordOf<SshConfig, SshDef>;

struct HarborDef {
  using T = HarborConfig;
  static constexpr std::string_view name = "struct HarborConfig";
  // Only url and username are keys; the password is not in this table, so it is never read from
  // the file and never written, and HarborCodec::read fills it in afterwards.
  static constexpr std::array fields{required<&T::url>("url"), required<&T::username>("username")};
};

struct GlobalDef {
  using T = GlobalApplicationValues;
  static constexpr std::string_view name = "struct GlobalApplicationValues";
  // A missing hostname reads as an empty string rather than failing.
  static constexpr std::array fields{
      defaulted<&T::hostname, [] { return std::string(); }>("hostname")};
};
using GlobalCodec = RecordOf<GlobalApplicationValues, GlobalDef>;

struct SettingsDef {
  using T = Settings;
  static constexpr std::string_view name = "struct Settings";
  // Only name and env are required; the other five sections may be absent. kube_config goes
  // through OptionalKubernetesClusterCodec, which gives none for the null forms.
  static constexpr std::array fields{
      required<&T::name>("name"),
      required<&T::env>("env"),
      optional<&T::custom_values, Opt<YamlValue, CustomValuesCodec>>("custom_values"),
      optional<&T::harbor, Opt<HarborConfig, HarborCodec>>("harbor"),
      optional<&T::ssh, Opt<SshConfig, SshCodec>>("ssh"),
      optional<&T::kube_config, OptionalKubernetesClusterCodec>("kube_config"),
      optional<&T::global, Opt<GlobalApplicationValues, GlobalCodec>>("global")};
};

// infrastructure

using VmCodec = RecordOf<VMConfig, VmDef<yaml::UsizeCodec>>;

// Seven keys; `password` is no key.
struct OpenStackDef {
  using T = OpenStackConfig;
  static constexpr std::string_view name = "struct OpenStackConfig";
  // The two UUID keys go through UuidCodec, so text that is not a UUID fails the read.
  // ProviderCodec::read sets the password after this table has been read.
  static constexpr std::array fields{required<&T::auth_url>("auth_url"),
                                     required<&T::username>("username"),
                                     required<&T::domain_name>("domain_name"),
                                     required<&T::tenant_name>("tenant_name"),
                                     required<&T::network_name>("network_name"),
                                     required<&T::network_uuid, UuidCodec>("network_uuid"),
                                     required<&T::image_uuid, UuidCodec>("image_uuid")};
};
using OpenStackCodec = RecordOf<OpenStackConfig, OpenStackDef>;

struct NodeDef {
  using T = KubernetesProvisioningNodeConfig;
  static constexpr std::string_view name = "struct KubernetesProvisioningNodeConfig";
  // Only hostname is required; a node without ssh_port, ssh_user or authentication reads with
  // those left empty, and the writer then emits null for each one.
  static constexpr std::array fields{
      required<&T::hostname>("hostname"), optional<&T::ssh_port>("ssh_port"),
      optional<&T::ssh_user>("ssh_user"), optional<&T::authentication>("authentication")};
};
using NodeCodec = RecordOf<KubernetesProvisioningNodeConfig, NodeDef>;
using NodeList = List<KubernetesProvisioningNodeConfig, NodeCodec>;

struct NodeSetDef {
  using T = KubernetesClusterConfig;
  static constexpr std::string_view name = "struct KubernetesClusterConfig";
  // Both node lists default to empty, so `kuberenetes_cluster: {}` reads as a cluster with no
  // nodes instead of failing.
  static constexpr std::array fields{
      defaulted<&T::control_plane_nodes,
                [] { return std::vector<KubernetesProvisioningNodeConfig>(); }, NodeList>(
          "control_plane_nodes"),
      defaulted<&T::worker_nodes, [] { return std::vector<KubernetesProvisioningNodeConfig>(); },
                NodeList>("worker_nodes")};
};
using NodeSetCodec = RecordOf<KubernetesClusterConfig, NodeSetDef>;

struct FullInstallDef {
  using T = Infrastructure::FullInstall;
  static constexpr std::string_view name = "struct variant Infrastructure::FullInstall";
  static constexpr std::array fields{
      required<&T::vm_config, VmCodec>("vm_config"),
      required<&T::provider_credentials, ProviderCodec>("provider_credentials")};
};

struct K8sInstallationDef {
  using T = Infrastructure::K8sInstallation;
  static constexpr std::string_view name = "struct variant Infrastructure::K8sInstallation";
  // The key matches the member exactly; write_infrastructure in write_config.cpp emits the same
  // key by hand, so a rename must change both.
  static constexpr std::array fields{
      required<&T::kuberenetes_cluster, NodeSetCodec>("kuberenetes_cluster")};
};

using InfrastructureDefs = Alternatives<FullInstallDef, K8sInstallationDef>;
// The "type" key picks the alternative by its position in k_infrastructure_names, and the rest of
// the mapping becomes tagged.content; for example `type: k8s_installation` gives variant 1, read
// with K8sInstallationDef.
constexpr yaml::TaggedSpec k_infrastructure_spec{"internally tagged enum Infrastructure", "type",
                                                 yaml::Variants{k_infrastructure_names, 0b11}};
// The tag key here is "provider"; since there is one name plus one alias, either accepted spelling
// gives variant 0.
constexpr yaml::TaggedSpec k_provider_spec{
    "internally tagged enum Provider", "provider",
    yaml::Variants{k_provider_names, 0b1, k_provider_aliases}};

// products

struct BundleInputDef {
  using T = BundleInput;
  static constexpr std::string_view name = "struct BundleInput";
  // Both keys may be absent: bundles_to_install defaults to an empty list, each entry read through
  // UuidCodec, and values defaults to an empty JsonValue read through JsonCodec.
  static constexpr std::array fields{
      defaulted<&T::bundles_to_install, [] { return std::vector<Uuid>(); }, List<Uuid, UuidCodec>>(
          "bundles_to_install"),
      defaulted<&T::values, [] { return JsonValue(); }, JsonCodec>("values")};
};
using BundleInputCodec = RecordOf<BundleInput, BundleInputDef>;

// cert_manager

struct ManualDef {
  using T = CertManagerInput::Manual;
  static constexpr std::string_view name = "struct variant CertManagerInput::Manual";
  static constexpr std::array fields{required<&T::cert_path>("cert_path"),
                                     required<&T::key_path>("key_path")};
};

struct Http01Def {
  using T = CertManagerInput::Http01;
  static constexpr std::string_view name = "struct variant CertManagerInput::Http01";
  static constexpr std::array fields{required<&T::email>("email")};
};

struct Route53Def {
  using T = Route53Resolver;
  static constexpr std::string_view name = "struct Route53Resolver";
  // The file key is camelCase "hostedZoneID" although the member is hosted_zone_id; region is
  // required and a missing zone id reads as an empty string.
  static constexpr std::array fields{
      required<&T::region>("region"),
      defaulted<&T::hosted_zone_id, [] { return std::string(); }>("hostedZoneID")};
};

struct Rfc2136Def {
  using T = Rfc2136Resolver;
  static constexpr std::string_view name = "struct Rfc2136Resolver";
  // All three keys are required and spelled in camelCase in the file.
  static constexpr std::array fields{required<&T::nameserver>("nameserver"),
                                     required<&T::tsig_key_name>("tsigKeyName"),
                                     required<&T::tsig_algorithm>("tsigAlgorithm")};
};

struct ResolverDef {
  using T = Dns01Resolver;
  static constexpr std::string_view name = "struct Dns01Resolver";
  // Both resolvers are optional and nothing here requires either one, so a resolver may hold none,
  // one, or both.
  static constexpr std::array fields{
      optional<&T::route53, Opt<Route53Resolver, RecordOf<Route53Resolver, Route53Def>>>("route53")
          .omit_empty(),
      optional<&T::rfc2136, Opt<Rfc2136Resolver, RecordOf<Rfc2136Resolver, Rfc2136Def>>>("rfc2136")
          .omit_empty()};
};

struct Dns01Def {
  using T = CertManagerInput::Dns01;
  static constexpr std::string_view name = "struct variant CertManagerInput::Dns01";
  // Only provider is required. secret_name falls back to k_default_dns01_secret_name, credentials
  // is a text-to-text map whose values go through SecretTextCodec, and a missing resolver reads as
  // Dns01Resolver() with neither resolver set.
  static constexpr std::array fields{
      defaulted<&T::secret_name, [] { return std::string(k_default_dns01_secret_name); }>(
          "secret_name"),
      required<&T::provider, Dns01ProviderCodec>("provider"),
      defaulted<&T::email, [] { return std::string(); }>("email"),
      defaulted<&T::credentials, [] { return std::map<std::string, std::string>(); },
                yaml::TextMapCodec<std::string, yaml::SecretTextCodec>>("credentials"),
      defaulted<&T::resolver, [] { return Dns01Resolver(); }, RecordOf<Dns01Resolver, ResolverDef>>(
          "resolver")};
};

using CertManagerDefs = Alternatives<ManualDef, Http01Def, Dns01Def>;
constexpr std::array<std::string_view, 1> k_cert_manager_secrets{"credentials"};
// The three names are matched by position against CertManagerDefs (Manual, Http01, Dns01), one
// mask bit each in 0b111; the tag sits under "type" beside the variant's own keys.
constexpr yaml::TaggedSpec k_cert_manager_spec{"internally tagged enum CertManagerInput", "type",
                                               yaml::Variants{k_cert_manager_type_names, 0b111},
                                               k_cert_manager_secrets};

// platform_core

struct SmtpDef {
  using T = SmtpClientValues;
  static constexpr std::string_view name = "struct SmtpClientValues";
  // Every key has a default, so `smtpClient: {}` reads fully: port becomes k_default_smtp_port,
  // useSsl false, and the other texts empty; password goes through SecretCodec.
  static constexpr std::array fields{
      defaulted<&T::existing_secret, [] { return std::string(); }>("existingSecret"),
      defaulted<&T::host, [] { return std::string(); }>("host"),
      defaulted<&T::port, [] { return k_default_smtp_port; }>("port"),
      defaulted<&T::from, [] { return std::string(); }>("from"),
      defaulted<&T::username, [] { return std::string(); }>("username"),
      defaulted<&T::password, [] { return SecretString(); }, SecretCodec>("password"),
      defaulted<&T::use_ssl, [] { return false; }>("useSsl")};
};

struct AdminUserDef {
  using T = AdminUserValues;
  static constexpr std::string_view name = "struct AdminUserValues";
  // All four keys are required; leaving one out fails the admin_user section.
  static constexpr std::array fields{
      required<&T::username>("username"), required<&T::first_name>("first_name"),
      required<&T::last_name>("last_name"), required<&T::email>("email")};
};

struct PlatformCoreDef {
  using T = PlatformCoreApplicationValues;
  static constexpr std::string_view name = "struct PlatformCoreApplicationValues";
  // smtp_client is read from "smtpClient" or, through or_key, from "smtp_client";
  // write_platform_core emits only "smtpClient".
  static constexpr std::array fields{
      optional<&T::smtp_client, Opt<SmtpClientValues, RecordOf<SmtpClientValues, SmtpDef>>>(
          "smtpClient")
          .or_key("smtp_client"),
      optional<&T::admin_user, Opt<AdminUserValues, RecordOf<AdminUserValues, AdminUserDef>>>(
          "admin_user")};
};

// root

struct ConfigDef {
  using T = Config;
  static constexpr std::string_view name = "struct Config";
  // settings is the only required section, so an empty document fails on it; install_steps falls
  // back to default_install_steps when absent, and the four sections after it stay unset when
  // missing.
  static constexpr std::array fields{
      required<&T::settings, RecordOf<Settings, SettingsDef>>("settings"),
      defaulted<&T::install_steps, &default_install_steps, StepSetCodec>("install_steps"),
      optional<&T::infrastructure, Opt<Infrastructure, InfrastructureCodec>>("infrastructure"),
      optional<&T::products, Opt<BundleInput, BundleInputCodec>>("products"),
      optional<&T::cert_manager, Opt<CertManagerInput, CertManagerCodec>>("cert_manager"),
      optional<&T::platform_core, Opt<PlatformCoreApplicationValues,
                                      RecordOf<PlatformCoreApplicationValues, PlatformCoreDef>>>(
          "platform_core")};
};

}  // namespace

// Each sequence element must be one of k_step_names. The first element that is not fails
// read_variant, TRY returns that error, and no partial set is returned.
Read<InstallStepSet> StepSetCodec::read(Reader& reader, Node node) {
  InstallStepSet set;
  TRY(yaml::read_sequence(reader, node, [&](Reader& r, Node element) -> Read<void> {
    TRY_ASSIGN(const yaml::VariantChoice choice,
               yaml::read_variant(r, element, yaml::Variants{k_step_names}));
    // The index from k_step_names selects the step at the same position; what happens to a
    // repeated name is up to install_step_set_insert.
    install_step_set_insert(set, k_install_steps[choice.index]);
    return {};
  }));
  return set;
}

// Steps are written as install_step_text gives them, in the set's iteration order; they read back
// only while those texts match k_step_names.
void StepSetCodec::write(Emitter& out, const InstallStepSet& steps) {
  out.begin_sequence();
  for (const InstallStep step : steps) {
    out.text(install_step_text(step));
  }
  out.end_sequence();
}

Read<YamlValue> CustomValuesCodec::read(Reader& reader, Node node) {
  return read_custom_values(reader, node);
}

void CustomValuesCodec::write(Emitter& out, const YamlValue& value) {
  write_custom_values(out, value);
}

// The record table holds only url and username, so once the read succeeds the password always
// comes from default_harbor_password(); a failed read returns before that call.
Read<HarborConfig> HarborCodec::read(Reader& reader, Node node) {
  TRY_ASSIGN(HarborConfig harbor, (RecordOf<HarborConfig, HarborDef>::read(reader, node)));
  harbor.password = default_harbor_password();
  return harbor;
}

// The same table is used for writing, so the password is never written.
void HarborCodec::write(Emitter& out, const HarborConfig& harbor) {
  RecordOf<HarborConfig, HarborDef>::write(out, harbor);
}

// read_tagged matches "type" against k_infrastructure_spec; the variant index and the remaining
// content then go to InfrastructureDefs, which reads the matching alternative into out.value.
Read<Infrastructure> InfrastructureCodec::read(Reader& reader, Node node) {
  TRY_ASSIGN(const yaml::Tagged tagged, yaml::read_tagged(reader, node, k_infrastructure_spec));
  Infrastructure out;
  TRY_ASSIGN(out.value,
             InfrastructureDefs::read<decltype(out.value)>(tagged.variant, tagged.content));
  return out;
}

// visit hands over the held alternative with its Def spec, and type_name() supplies the tag text,
// so the tag and the fields come from the same alternative.
void InfrastructureCodec::write(Emitter& out, const Infrastructure& infrastructure) {
  InfrastructureDefs::visit(infrastructure.value, [&](const auto& spec, const auto& alternative) {
    yaml::write_tagged(out, k_infrastructure_spec.tag_key, infrastructure.type_name(), spec,
                       alternative);
  });
}

// Provider has one variant, so there is nothing to dispatch on: the content is always read as
// OpenStack, and the password, which is not a key, is set from default_openstack_password().
Read<Provider> ProviderCodec::read(const Buffered& value) {
  TRY_ASSIGN(const yaml::Tagged tagged, yaml::read_tagged(value, k_provider_spec));
  Provider out;
  TRY_ASSIGN(out.openstack, OpenStackCodec::read(tagged.content));
  out.openstack.password = default_openstack_password();
  return out;
}

void ProviderCodec::write(Emitter& out, const Provider& provider) {
  // The alias "virtuozzo" is written rather than "openstack"; reading accepts both, so the round
  // trip holds.
  yaml::write_tagged(out, k_provider_spec.tag_key, k_provider_aliases[0].name,
                     OpenStackCodec::spec(), provider.openstack);
}

// The matched position in k_dns01_provider_names is cast straight to Dns01Provider, so the order
// of the names must follow the enum's values.
Read<Dns01Provider> Dns01ProviderCodec::read(const Buffered& value) {
  TRY_ASSIGN(const yaml::BufferedChoice choice,
             yaml::read_variant(value, yaml::Variants{k_dns01_provider_names}));
  return static_cast<Dns01Provider>(choice.index);
}

Read<CertManagerInput> CertManagerCodec::read(Reader& reader, Node node) {
  // Flattened form: the "type" tag sits beside the variant's keys in one mapping; the callback
  // gets the variant index and the remaining keys, and CertManagerDefs reads the chosen
  // alternative from them.
  return yaml::read_flattened<CertManagerInput>(
      reader, node, "struct CertManagerInput", k_cert_manager_spec,
      [](std::size_t variant, const Buffered& rest) -> Read<CertManagerInput> {
        CertManagerInput out;
        TRY_ASSIGN(out.value, CertManagerDefs::read<decltype(out.value)>(variant, rest));
        return out;
      });
}

void CertManagerCodec::write(Emitter& out, const CertManagerInput& cert_manager) {
  // The tag text comes from type_name() and the fields from the visited alternative's spec, the
  // same pairing InfrastructureCodec::write uses.
  CertManagerDefs::visit(cert_manager.value, [&](const auto& spec, const auto& alternative) {
    yaml::write_tagged(out, k_cert_manager_spec.tag_key, cert_manager.type_name(), spec,
                       alternative);
  });
}

}  // namespace yaml_forms

namespace {

using ConfigCodec = yaml_forms::RecordOf<Config, yaml_forms::ConfigDef>;

// A null `unknown` switches off key collection; otherwise read_document records unrecognised keys
// through options while ConfigCodec reads the root, and to_result converts the yaml::Read into a
// Result.
Result<Config> read_config(std::string_view text, std::vector<yaml::UnknownKey>* unknown) {
  yaml::ReadOptions options;
  options.unknown_keys = unknown;
  return yaml::to_result(yaml::read_document<Config>(
      text, [](yaml::Reader& reader, yaml::Node node) { return ConfigCodec::read(reader, node); },
      options));
}

}  // namespace

// Passes nullptr, so unknown keys are ignored without being collected.
Result<Config> config_from_yaml_str(std::string_view text) { return read_config(text, nullptr); }

Result<Config> config_from_yaml_str(std::string_view text, std::vector<yaml::UnknownKey>& unknown) {
  return read_config(text, &unknown);
}

// Writes the whole Config through the same ConfigCodec table that reads it; finish() returns the
// text or the emitter's error.
Result<std::string> serialize_config(const Config& config) {
  yaml::Emitter out;
  ConfigCodec::write(out, config);
  return out.finish();
}

}  // namespace tessaly::config
