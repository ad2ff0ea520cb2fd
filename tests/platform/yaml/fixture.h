/*
 * Declares the fixture's structs and specializes tessaly::yaml::Codec for each of them. Most
 * codecs derive from RecordCodec and supply only a name and a fields table. The name is quoted in
 * type errors after "expected". The fields table binds member pointers to keys as required,
 * optional or defaulted, and a defaulted key carries a function that supplies its value. The
 * variant sections and OpenStack instead declare a read defined in fixture.cpp, and StepSetCodec
 * turns a sequence of step names into bits; Root's codec reaches all of them through its fields.
 */
#pragma once
// A small record set shaped like an installer configuration, used only by these tests: direct
// records, optional sections, a step set named by text or local tag, an enumeration with record
// variants, an internally tagged section with a nested tagged record, a flattened section, and
// both free-form kinds.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/yaml/buffer.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"
#include "platform/yaml/uuid_codec.h"
#include "platform/yaml/value.h"

namespace fixture {

namespace yaml = tessaly::yaml;
using yaml::Read;

// A step's position here is its bit in StepSet: vm is 1, k8s is 2, kubeconfig is 4 and bundle is
// 8.
inline constexpr std::array<std::string_view, 4> k_step_names{"vm", "k8s", "kubeconfig", "bundle"};

// The settings section every document of the fixture needs.
inline const std::string k_settings = "settings:\n  name: a\n  env: b\n";

// Keeps the chosen steps as a bit set, so the order and any repeats in the input are lost.
struct StepSet {
  std::uint8_t bits = 0;
  friend bool operator==(const StepSet&, const StepSet&) = default;
};
// 0x0F sets all four step bits; Root uses this value when install_steps is absent.
inline StepSet all_steps() { return StepSet{0x0F}; }

struct StepSetCodec {
  // Starts from no bits, so an empty sequence gives an empty set. The first element that names no
  // step stops the read with that element's error, as in install_steps[1].
  static Read<StepSet> read(yaml::Reader& reader, yaml::Node node) {
    StepSet set;
    TRY(yaml::read_sequence(reader, node, [&](yaml::Reader& r, yaml::Node element) -> Read<void> {
      TRY_ASSIGN(const yaml::VariantChoice choice,
                 yaml::read_variant(r, element, yaml::Variants{k_step_names}));
      // index is below 4, the size of k_step_names, so the shifted bit always fits in the eight
      // bits.
      set.bits |= static_cast<std::uint8_t>(1U << choice.index);
      return {};
    }));
    return set;
  }
};

struct Ssh {
  std::string user;
  // Read as a path string; a mapping in this place is refused with expected path string.
  std::filesystem::path private_key;
  std::optional<std::string> private_key_password;
  friend bool operator==(const Ssh&, const Ssh&) = default;
};

struct Global {
  std::string hostname;
  friend bool operator==(const Global&, const Global&) = default;
};

// Alternative 0 of AuthMethod, matching the first name in k_auth_names; the variant order and that
// table must stay in step.
struct KubeconfigFile {
  std::filesystem::path path;
  std::optional<std::string> context;
  friend bool operator==(const KubeconfigFile&, const KubeconfigFile&) = default;
};
struct ServiceAccountToken {
  std::string server_url;
  std::string token;
  friend bool operator==(const ServiceAccountToken&, const ServiceAccountToken&) = default;
};
using AuthMethod = std::variant<KubeconfigFile, ServiceAccountToken>;

struct Cluster {
  std::string name;
  std::string server_url;
  AuthMethod auth_method;
  friend bool operator==(const Cluster&, const Cluster&) = default;
};

struct Settings {
  std::string name;
  std::string env;
  // Free-form YAML that keeps key order and tags. Its duplicate check treats 1 and 0x1, or ~ and
  // null, as the same key.
  std::optional<yaml::YamlValue> custom_values;
  std::optional<Ssh> ssh;
  std::optional<Cluster> kube_config;
  std::optional<Global> global;
};

struct Products {
  std::vector<tessaly::Uuid> bundles_to_install;
  // Read as JSON, which refuses local tags, collection keys and integers beyond range.
  nlohmann::json values;
};

struct Vm {
  // Both counts are read through UsizeCodec, which the tests show refuses negative and quoted
  // numbers.
  std::size_t master_count = 0;
  std::size_t worker_count = 0;
  std::string flavor;
  friend bool operator==(const Vm&, const Vm&) = default;
};
// Used only when flavor is absent; an explicit null is a type error.
inline std::string default_flavor() { return "m1.large"; }

struct OpenStack {
  std::string auth_url;
  std::string username;
  std::optional<tessaly::Uuid> network_uuid;
  friend bool operator==(const OpenStack&, const OpenStack&) = default;
};

struct Node {
  std::string hostname;
  std::optional<std::uint16_t> ssh_port;
  std::optional<std::string> ssh_user;
  friend bool operator==(const Node&, const Node&) = default;
};

struct NodeSet {
  std::vector<Node> control_plane_nodes;
  std::vector<Node> worker_nodes;
  friend bool operator==(const NodeSet&, const NodeSet&) = default;
};

struct FullInstall {
  Vm vm_config;
  OpenStack provider_credentials;
  friend bool operator==(const FullInstall&, const FullInstall&) = default;
};
struct K8sInstallation {
  NodeSet kuberenetes_cluster;
  friend bool operator==(const K8sInstallation&, const K8sInstallation&) = default;
};
using Infrastructure = std::variant<FullInstall, K8sInstallation>;

// The order matches k_dns_names, because the reader casts the variant position to this type.
enum class Dns01Provider { Cloudflare, Route53 };
struct Route53 {
  std::string region;
  friend bool operator==(const Route53&, const Route53&) = default;
};
struct Resolver {
  std::optional<Route53> route53;
  friend bool operator==(const Resolver&, const Resolver&) = default;
};
struct Manual {
  std::string cert_path;
  std::string key_path;
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Http01 {
  std::string email;
  friend bool operator==(const Http01&, const Http01&) = default;
};
struct Dns01 {
  // This default only affects a Dns01 built in code, since the codec marks provider as required.
  Dns01Provider provider = Dns01Provider::Cloudflare;
  // A repeated credential key does not fail; the reading tests expect the later value to win.
  std::map<std::string, std::string> credentials;
  Resolver resolver;
  friend bool operator==(const Dns01&, const Dns01&) = default;
};
using CertManager = std::variant<Manual, Http01, Dns01>;

struct Root {
  Settings settings;
  StepSet install_steps;
  // A missing key or any null form leaves these sections empty.
  std::optional<Infrastructure> infrastructure;
  std::optional<Products> products;
  std::optional<CertManager> cert_manager;
};

// Reads a whole text as a Root with the empty-stream rule of a configuration.
Read<Root> read_root(std::string_view text);
// The full error text of reading `text`, or "ok".
std::string error_text(std::string_view text);

}  // namespace fixture

namespace tessaly::yaml {

template <>
struct Codec<fixture::Ssh> : RecordCodec<fixture::Ssh> {
  static constexpr std::string_view name = "struct SshConfig";
  static constexpr std::array fields{
      required<&fixture::Ssh::user>("user"), required<&fixture::Ssh::private_key>("private_key"),
      optional<&fixture::Ssh::private_key_password>("private_key_password")};
};

template <>
struct Codec<fixture::Global> : RecordCodec<fixture::Global> {
  static constexpr std::string_view name = "struct GlobalConfig";
  static constexpr std::array fields{required<&fixture::Global::hostname>("hostname")};
};

template <>
struct Codec<fixture::AuthMethod> {
  // Defined in fixture.cpp: picks the variant by name, then reads that variant's record.
  static Read<fixture::AuthMethod> read(Reader& reader, Node node);
};

template <>
struct Codec<fixture::Cluster> : RecordCodec<fixture::Cluster> {
  static constexpr std::string_view name = "struct KubernetesCluster";
  static constexpr std::array fields{required<&fixture::Cluster::name>("name"),
                                     required<&fixture::Cluster::server_url>("server_url"),
                                     required<&fixture::Cluster::auth_method>("auth_method")};
};

template <>
struct Codec<fixture::Settings> : RecordCodec<fixture::Settings> {
  static constexpr std::string_view name = "struct Settings";
  // Only name and env are required. The optional sections treat ~, null, NULL or an empty value as
  // absent.
  static constexpr std::array fields{required<&fixture::Settings::name>("name"),
                                     required<&fixture::Settings::env>("env"),
                                     optional<&fixture::Settings::custom_values>("custom_values"),
                                     optional<&fixture::Settings::ssh>("ssh"),
                                     optional<&fixture::Settings::kube_config>("kube_config"),
                                     optional<&fixture::Settings::global>("global")};
};

template <>
struct Codec<fixture::Products> : RecordCodec<fixture::Products> {
  static constexpr std::string_view name = "struct BundleInput";
  // Both keys must appear, although values may be ~, which the JSON reader keeps as a null value.
  static constexpr std::array fields{
      required<&fixture::Products::bundles_to_install>("bundles_to_install"),
      required<&fixture::Products::values>("values")};
};

template <>
struct Codec<fixture::Vm> : RecordCodec<fixture::Vm> {
  static constexpr std::string_view name = "struct VMConfig";
  // Field positions 0, 1 and 2 are what integer keys and sequence elements select in buffered
  // content. So [1, 2] fills both counts and leaves flavor defaulted, while a length error counts
  // all three fields.
  static constexpr std::array fields{
      required<&fixture::Vm::master_count, UsizeCodec>("master_count"),
      required<&fixture::Vm::worker_count, UsizeCodec>("worker_count"),
      defaulted<&fixture::Vm::flavor, &fixture::default_flavor>("flavor")};
};

// No RecordCodec base: name and fields feed the RecordSpec built by the read in fixture.cpp, which
// first strips the provider tag.
template <>
struct Codec<fixture::OpenStack> {
  static constexpr std::string_view name = "struct OpenStackConfig";
  static constexpr std::array fields{required<&fixture::OpenStack::auth_url>("auth_url"),
                                     required<&fixture::OpenStack::username>("username"),
                                     optional<&fixture::OpenStack::network_uuid>("network_uuid")};
  // Takes a buffered value, since OpenStack only appears inside FullInstall's buffered content.
  static Read<fixture::OpenStack> read(const Buffered& value);
};

template <>
struct Codec<fixture::Node> : RecordCodec<fixture::Node> {
  static constexpr std::string_view name = "struct KubernetesProvisioningNodeConfig";
  static constexpr std::array fields{required<&fixture::Node::hostname>("hostname"),
                                     optional<&fixture::Node::ssh_port>("ssh_port"),
                                     optional<&fixture::Node::ssh_user>("ssh_user")};
};

template <>
struct Codec<fixture::NodeSet> : RecordCodec<fixture::NodeSet> {
  static constexpr std::string_view name = "struct KubernetesClusterConfig";
  static constexpr std::array fields{
      required<&fixture::NodeSet::control_plane_nodes>("control_plane_nodes"),
      required<&fixture::NodeSet::worker_nodes>("worker_nodes")};
};

template <>
struct Codec<fixture::FullInstall> : RecordCodec<fixture::FullInstall> {
  static constexpr std::string_view name = "struct variant Infrastructure::FullInstall";
  // Read from the content that remains after the Infrastructure type key.
  static constexpr std::array fields{
      required<&fixture::FullInstall::vm_config>("vm_config"),
      required<&fixture::FullInstall::provider_credentials>("provider_credentials")};
};

template <>
struct Codec<fixture::K8sInstallation> : RecordCodec<fixture::K8sInstallation> {
  static constexpr std::string_view name = "struct variant Infrastructure::K8sInstallation";
  static constexpr std::array fields{
      required<&fixture::K8sInstallation::kuberenetes_cluster>("kuberenetes_cluster")};
};

template <>
struct Codec<fixture::Infrastructure> {
  // Defined in fixture.cpp: reads the type key, then hands the rest to FullInstall or
  // K8sInstallation.
  static Read<fixture::Infrastructure> read(Reader& reader, Node node);
};

template <>
struct Codec<fixture::Dns01Provider> {
  // Takes a buffered value because it sits inside the flattened cert manager content.
  static Read<fixture::Dns01Provider> read(const Buffered& value);
};

template <>
struct Codec<fixture::Route53> : RecordCodec<fixture::Route53> {
  static constexpr std::string_view name = "struct Route53";
  static constexpr std::array fields{required<&fixture::Route53::region>("region")};
};

template <>
struct Codec<fixture::Resolver> : RecordCodec<fixture::Resolver> {
  static constexpr std::string_view name = "struct Dns01Resolver";
  // Every field is optional, so an empty mapping reads, and route53: ~ leaves the field empty.
  static constexpr std::array fields{optional<&fixture::Resolver::route53>("route53")};
};

template <>
struct Codec<fixture::Manual> : RecordCodec<fixture::Manual> {
  static constexpr std::string_view name = "struct variant CertManagerInput::Manual";
  static constexpr std::array fields{required<&fixture::Manual::cert_path>("cert_path"),
                                     required<&fixture::Manual::key_path>("key_path")};
};

template <>
struct Codec<fixture::Http01> : RecordCodec<fixture::Http01> {
  static constexpr std::string_view name = "struct variant CertManagerInput::Http01";
  static constexpr std::array fields{required<&fixture::Http01::email>("email")};
};

template <>
struct Codec<fixture::Dns01> : RecordCodec<fixture::Dns01> {
  static constexpr std::string_view name = "struct variant CertManagerInput::Dns01";
  // All three fields are required, so resolver: {} must still appear even though Resolver itself
  // may be empty.
  static constexpr std::array fields{required<&fixture::Dns01::provider>("provider"),
                                     required<&fixture::Dns01::credentials>("credentials"),
                                     required<&fixture::Dns01::resolver>("resolver")};
};

template <>
struct Codec<fixture::CertManager> {
  // Defined in fixture.cpp; the tag and the variant's fields share one mapping.
  static Read<fixture::CertManager> read(Reader& reader, Node node);
};

template <>
struct Codec<fixture::Root> : RecordCodec<fixture::Root> {
  static constexpr std::string_view name = "struct Config";
  // install_steps is read with StepSetCodec and falls back to all_steps only when absent; an
  // explicit null is still an error, expected a sequence.
  static constexpr std::array fields{
      required<&fixture::Root::settings>("settings"),
      defaulted<&fixture::Root::install_steps, &fixture::all_steps, fixture::StepSetCodec>(
          "install_steps"),
      optional<&fixture::Root::infrastructure>("infrastructure"),
      optional<&fixture::Root::products>("products"),
      optional<&fixture::Root::cert_manager>("cert_manager")};
};

}  // namespace tessaly::yaml
