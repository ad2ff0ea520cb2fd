/*
 * Converts between Meta and the text of meta.yaml by giving the YAML layer a codec per type:
 * RunStatus as its lower-case name, SysNanos as an RFC 3339 string, and State and Meta as records
 * of named fields. meta_to_yaml checks the credentials, emits the document and trims a trailing
 * end marker, while meta_from_yaml reads one document back through the same Meta codec. A Meta's
 * in-memory config is not among the fields, so it is neither written nor read.
 */
#include "commons/context/meta.h"

#include "commons/config/yaml/config_yaml.h"
#include "commons/context/records_yaml.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace tessaly {

namespace {

// Indexed by the RunStatus value, so the order must follow the enum: Failed is 2 and maps to
// "failed".
constexpr std::string_view k_status_names[] = {"in_progress", "completed", "failed"};

}  // namespace

std::string_view run_status_name(RunStatus status) {
  return k_status_names[static_cast<std::size_t>(status)];
}

}  // namespace tessaly

namespace tessaly::yaml {

template <>
struct Codec<RunStatus> {
  static Read<RunStatus> read(Reader& reader, Node node) {
    // read_variant matches the scalar against the names and gives its position, which is cast back
    // to the enum value; any other text fails.
    TRY_ASSIGN(const VariantChoice choice, read_variant(reader, node, Variants{k_status_names}));
    return static_cast<RunStatus>(choice.index);
  }
  static void write(Emitter& out, RunStatus status) {
    out.scalar(run_status_name(status), ScalarStyle::Plain);
  }
};

// An RFC 3339 instant at any offset, held in UTC.
template <>
struct Codec<SysNanos> {
  static Read<SysNanos> read(Reader& reader, Node node) {
    TRY_ASSIGN(const Node resolved, reader.resolve(node));
    if (!reader.is_scalar(resolved)) {
      return tl::unexpected(
          reader.error_at(resolved, invalid_type(reader.describe(resolved, Reader::Tags::Ignore),
                                                 "an RFC 3339 formatted date and time string")));
    }
    // A scalar that is not a valid RFC 3339 instant fails with the parser's own error text at the
    // node's position.
    const auto parsed = parse_rfc3339_checked(reader.value(resolved));
    if (!parsed) {
      return tl::unexpected(
          reader.error_at(resolved, std::string(rfc3339_error_text(parsed.error()))));
    }
    return *parsed;
  }
  static void write(Emitter& out, SysNanos instant) {
    out.scalar(format_rfc3339(instant), ScalarStyle::Plain);
  }
};

// Absent fields and an empty module set are left out.
template <>
struct Codec<State> : RecordCodec<State> {
  static constexpr std::string_view name = "struct State";
  static constexpr std::array fields{
      optional<&State::vms>("vms").omit_empty(),
      optional<&State::credentials>("credentials").omit_empty(),
      optional<&State::preflight>("preflight").omit_empty(),
      optional<&State::kubernetes_cluster, config::OptionalKubernetesClusterCodec>(
          "kubernetes_cluster")
          .omit_empty(),
      optional<&State::kube_api_address>("kube_api_address").omit_empty(),
      optional<&State::rke2_cloud_init_enabled>("rke2_cloud_init_enabled").omit_empty(),
      optional<&State::vm_config>("vm_config").omit_empty(),
      optional<&State::merge_with_existing_kubeconfig>("merge_with_existing_kubeconfig")
          .omit_empty(),
      defaulted<&State::installed_modules, [] { return std::set<Uuid>(); }>("installed_modules")
          .omit_empty()};
};

// `data` is always written (`data: {}` when empty); no fingerprints, no key.
template <>
struct Codec<Meta> : RecordCodec<Meta> {
  static constexpr std::string_view name = "struct Meta";
  static constexpr std::array fields{
      required<&Meta::status>("status"), required<&Meta::modified_at>("modified_at"),
      defaulted<&Meta::data, [] { return State(); }>("data"),
      defaulted<&Meta::completed_steps_hashes, [] { return StepHashes(); }>(
          "completed_steps_hashes")
          .omit_empty()};
};

}  // namespace tessaly::yaml

namespace tessaly {

Result<std::string> meta_to_yaml(const Meta& meta) {
  // Checked before anything is emitted: a Password on any node fails the whole call, so no partial
  // document is produced.
  if (meta.data.credentials) TRY(check_writable(*meta.data.credentials));
  yaml::Emitter out;
  yaml::Codec<Meta>::write(out, meta);
  TRY_ASSIGN(std::string text, out.finish());
  // After a keep-chomped literal at the end libyaml closes the document with a "..." line: the
  // text reads back the same without it. Only a whole line is the marker; a value may end in dots.
  constexpr std::string_view k_end_marker = "\n...\n";
  // Keeps the newline before the marker: "a: |+\n  x\n\n...\n" loses its last four characters and
  // ends "\n\n", so the literal keeps its trailing blank line.
  if (text.ends_with(k_end_marker)) text.resize(text.size() - k_end_marker.size() + 1);
  return text;
}

Result<std::string> meta_to_yaml(RunStatus status, SysNanos modified_at, const State& data,
                                 const StepHashes& completed_steps_hashes) {
  // Builds a Meta with no config from copies of the parts, so both overloads render the same text.
  return meta_to_yaml(Meta{status, modified_at, data, completed_steps_hashes, std::nullopt});
}

// An empty stream is an error rather than a default Meta, and config stays empty because the Meta
// codec has no field for it.
Result<Meta> meta_from_yaml(std::string_view text) {
  return yaml::to_result(yaml::read_document<Meta>(
      text,
      [](yaml::Reader& reader, yaml::Node root) { return yaml::Codec<Meta>::read(reader, root); },
      yaml::ReadOptions{yaml::EmptyStream::Error}));
}

}  // namespace tessaly
