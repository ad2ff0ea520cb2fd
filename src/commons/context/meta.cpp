#include "commons/context/meta.h"

#include "commons/context/records_yaml.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace tessaly {

namespace {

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
    TRY_ASSIGN(const VariantChoice choice, read_variant(reader, node, Variants{k_status_names}));
    return static_cast<RunStatus>(choice.index);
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
    const auto parsed = parse_rfc3339_checked(reader.value(resolved));
    if (!parsed) {
      return tl::unexpected(
          reader.error_at(resolved, std::string(rfc3339_error_text(parsed.error()))));
    }
    return *parsed;
  }
};

template <>
struct Codec<State> : RecordCodec<State> {
  static constexpr std::string_view name = "struct State";
  static constexpr std::array fields{
      optional<&State::vms>("vms"),
      optional<&State::credentials>("credentials"),
      optional<&State::preflight>("preflight"),
      optional<&State::kubernetes_cluster>("kubernetes_cluster"),
      optional<&State::kube_api_address>("kube_api_address"),
      optional<&State::rke2_cloud_init_enabled>("rke2_cloud_init_enabled"),
      optional<&State::vm_config>("vm_config"),
      optional<&State::merge_with_existing_kubeconfig>("merge_with_existing_kubeconfig"),
      defaulted<&State::installed_modules, [] { return std::set<Uuid>(); }>("installed_modules")};
};

template <>
struct Codec<Meta> : RecordCodec<Meta> {
  static constexpr std::string_view name = "struct Meta";
  static constexpr std::array fields{
      required<&Meta::status>("status"), required<&Meta::modified_at>("modified_at"),
      defaulted<&Meta::data, [] { return State(); }>("data"),
      defaulted<&Meta::completed_steps_hashes, [] { return StepHashes(); }>(
          "completed_steps_hashes")};
};

}  // namespace tessaly::yaml

namespace tessaly {

namespace {

template <typename T>
void write_optional(yaml::Emitter& out, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  out.key(key);
  write_yaml(out, *value);
}

void write_optional_text(yaml::Emitter& out, std::string_view key,
                         const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.text(*value);
}

void write_optional_flag(yaml::Emitter& out, std::string_view key,
                         const std::optional<bool>& value) {
  if (!value) return;
  out.key(key);
  out.boolean(*value);
}

void write_state(yaml::Emitter& out, const State& state) {
  out.begin_mapping();
  write_optional(out, "vms", state.vms);
  write_optional(out, "credentials", state.credentials);
  write_optional(out, "preflight", state.preflight);
  write_optional(out, "kubernetes_cluster", state.kubernetes_cluster);
  write_optional_text(out, "kube_api_address", state.kube_api_address);
  write_optional_flag(out, "rke2_cloud_init_enabled", state.rke2_cloud_init_enabled);
  write_optional(out, "vm_config", state.vm_config);
  write_optional_flag(out, "merge_with_existing_kubeconfig", state.merge_with_existing_kubeconfig);
  if (!state.installed_modules.empty()) {
    out.key("installed_modules");
    out.begin_sequence();
    for (const Uuid& id : state.installed_modules)
      out.scalar(id.to_string(), yaml::ScalarStyle::Plain);
    out.end_sequence();
  }
  out.end_mapping();
}

}  // namespace

Result<std::string> meta_to_yaml(RunStatus status, SysNanos modified_at, const State& data,
                                 const StepHashes& completed_steps_hashes) {
  if (data.credentials) TRY(check_writable(*data.credentials));
  yaml::Emitter out;
  out.begin_mapping();
  out.key("status");
  out.scalar(run_status_name(status), yaml::ScalarStyle::Plain);
  out.key("modified_at");
  out.scalar(format_rfc3339(modified_at), yaml::ScalarStyle::Plain);
  out.key("data");
  write_state(out, data);
  if (!completed_steps_hashes.empty()) {
    out.key("completed_steps_hashes");
    out.begin_mapping();
    for (const auto& [step, hash] : completed_steps_hashes) {
      out.text(step);
      out.text(hash);
    }
    out.end_mapping();
  }
  out.end_mapping();
  TRY_ASSIGN(std::string text, out.finish());
  // After a keep-chomped literal at the end libyaml closes the document with a "..." line: the
  // text reads back the same without it. Only a whole line is the marker; a value may end in dots.
  constexpr std::string_view k_end_marker = "\n...\n";
  if (text.ends_with(k_end_marker)) text.resize(text.size() - k_end_marker.size() + 1);
  return text;
}

Result<std::string> meta_to_yaml(const Meta& meta) {
  return meta_to_yaml(meta.status, meta.modified_at, meta.data, meta.completed_steps_hashes);
}

Result<Meta> meta_from_yaml(std::string_view text) {
  return yaml::to_result(yaml::read_document<Meta>(
      text,
      [](yaml::Reader& reader, yaml::Node root) { return yaml::Codec<Meta>::read(reader, root); },
      yaml::ReadOptions{yaml::EmptyStream::Error}));
}

}  // namespace tessaly
