#pragma once
// YAML forms of the run-state records as codecs of the YAML layer: each table reads and writes
// its record. Records are mappings with every field written in table order; reading matches
// keys exactly, skips unknown keys, refuses repeats and names the first missing field. A path
// that is not UTF-8 fails the emitter ("path contains invalid UTF-8 characters").

#include <array>
#include <set>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "commons/config/yaml/codecs.h"
#include "commons/context/records.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/record.h"
#include "platform/yaml/uuid_codec.h"
#include "support/uuid.h"

namespace tessaly {

// "the enum variant NodeAuthentication::Password cannot be serialized" for a Password node:
// checked before writing, as a Password has no written form.
Result<void> check_writable(const ClusterCredentials& credentials);

}  // namespace tessaly

namespace tessaly::yaml {

// A sequence of UUIDs, repeats merged; an empty plain value is the empty set. Written plain in
// their canonical form.
template <>
struct Codec<std::set<Uuid>> {
  static Read<std::set<Uuid>> read(Reader& reader, Node node);
  static void write(Emitter& out, const std::set<Uuid>& ids);
};

// Exactly "Master" or "Worker".
template <>
struct Codec<VMRole> {
  static Read<VMRole> read(Reader& reader, Node node);
  static void write(Emitter& out, VMRole role);
};

// Only a text (quoted, block, !!str, or plain that resolves to text) is a key path.
template <>
struct Codec<NodeAuthentication> {
  static Read<NodeAuthentication> read(Reader& reader, Node node);
  static void write(Emitter& out, const NodeAuthentication& authentication);
};

template <>
struct Codec<ProvisionedVM> : RecordCodec<ProvisionedVM> {
  static constexpr std::string_view name = "struct ProvisionedVM";
  static constexpr std::array fields{required<&ProvisionedVM::name>("name"),
                                     required<&ProvisionedVM::ip_address>("ip_address"),
                                     required<&ProvisionedVM::role>("role")};
};

template <>
struct Codec<NodeCredentials> : RecordCodec<NodeCredentials> {
  static constexpr std::string_view name = "struct NodeCredentials";
  static constexpr std::array fields{required<&NodeCredentials::hostname>("hostname"),
                                     required<&NodeCredentials::ssh_port>("ssh_port"),
                                     required<&NodeCredentials::ssh_user>("ssh_user"),
                                     required<&NodeCredentials::authentication>("authentication")};
};

template <>
struct Codec<ClusterCredentials> : RecordCodec<ClusterCredentials> {
  static constexpr std::string_view name = "struct ClusterCredentials";
  static constexpr std::array fields{
      required<&ClusterCredentials::control_plane_nodes>("control_plane_nodes"),
      required<&ClusterCredentials::worker_nodes>("worker_nodes")};
};

template <>
struct Codec<CheckResult> : RecordCodec<CheckResult> {
  static constexpr std::string_view name = "struct CheckResult";
  static constexpr std::array fields{
      required<&CheckResult::id>("id"), required<&CheckResult::name>("name"),
      required<&CheckResult::passed>("passed"), required<&CheckResult::critical>("critical"),
      required<&CheckResult::message>("message")};
};

template <>
struct Codec<PreflightResults> : RecordCodec<PreflightResults> {
  static constexpr std::string_view name = "struct PreflightResults";
  static constexpr std::array fields{
      required<&PreflightResults::all_critical_passed>("all_critical_passed"),
      required<&PreflightResults::all_passed>("all_passed"),
      required<&PreflightResults::checks>("checks"),
      required<&PreflightResults::passed_count>("passed_count"),
      required<&PreflightResults::failed_count>("failed_count"),
      required<&PreflightResults::critical_failures>("critical_failures"),
      required<&PreflightResults::warnings>("warnings")};
};

// Missing keys take the sizing defaults; counts are named "u64" in errors.
template <>
struct Codec<config::VMConfig>
    : config::yaml_forms::RecordOf<config::VMConfig,
                                   config::yaml_forms::VmDef<Codec<std::uint64_t>>> {};

}  // namespace tessaly::yaml
