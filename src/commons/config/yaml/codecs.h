#pragma once
// Field codecs of the configuration records for the YAML layer's record tables: each reads and
// writes one value. They are plain structs passed to the tables explicitly (not specialisations
// of yaml::Codec), so that other modules may read the same record types with codecs of their
// own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "commons/config/config.h"
#include "platform/yaml/buffer.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/record.h"
#include "platform/yaml/uuid_codec.h"
#include "platform/yaml/value.h"
#include "support/secret.h"

namespace tessaly::config::yaml_forms {

using yaml::Buffered;
using yaml::Emitter;
using yaml::Node;
using yaml::Read;
using yaml::Reader;

// A record read and written by its table, directly or from a buffer. `Def` gives `name` and
// `fields`. It writes when every field's codec writes.
template <typename R, typename Def>
struct RecordOf {
  static yaml::RecordSpec<R> spec() {
    return yaml::RecordSpec<R>{Def::name, std::span<const yaml::Field<R>>(Def::fields)};
  }
  static Read<R> read(Reader& reader, Node node) { return yaml::read_record(reader, node, spec()); }
  static Read<R> read(const Buffered& value) { return yaml::read_record(value, spec()); }
  static void write(Emitter& out,
                    const R& value) requires(yaml::detail::all_writable(Def::fields)) {
    yaml::write_record(out, spec(), value);
  }
};

// The record tables of a variant's alternatives, in the variant's order.
template <typename... Defs>
struct Alternatives {
  // Reads alternative `index` of the variant V (the last one for a larger index) from
  // `source...`: a reader and a node, or a buffered value.
  template <typename V, std::size_t I = 0, typename... Source>
  static Read<V> read(std::size_t index, Source&... source) {
    using A = std::variant_alternative_t<I, V>;
    using Def = std::tuple_element_t<I, std::tuple<Defs...>>;
    static_assert(std::is_same_v<typename Def::T, A>);
    if constexpr (I + 1 < sizeof...(Defs)) {
      if (index != I) {
        return read<V, I + 1>(index, source...);
      }
    }
    TRY_ASSIGN(A alternative, (RecordOf<A, Def>::read(source...)));
    return V(std::move(alternative));
  }

  // Calls fn(spec, alternative) with the table of the alternative `value` holds.
  template <std::size_t I = 0, typename V, typename F>
  static void visit(const V& value, F&& fn) {
    if constexpr (I < sizeof...(Defs)) {
      if (value.index() != I) {
        visit<I + 1>(value, fn);
        return;
      }
      using A = std::variant_alternative_t<I, V>;
      using Def = std::tuple_element_t<I, std::tuple<Defs...>>;
      fn(RecordOf<A, Def>::spec(), std::get<I>(value));
    }
  }
};

// A text read straight into the secret type; errors never show the value.
using SecretCodec = yaml::SecretStringCodec;

struct UuidCodec {
  static Read<Uuid> read(Reader& reader, Node node) { return yaml::read_uuid(reader, node); }
  static Read<Uuid> read(const Buffered& value) { return yaml::read_uuid(value); }
  static void write(Emitter& out, const Uuid& value) { out.text(value.to_string()); }
};

// The sizing record, shared with the run state; `Count` reads the counts and names them in
// errors ("usize" in config.yaml, "u64" in meta.yaml). Missing keys take the defaults.
template <typename Count>
struct VmDef {
  using T = VMConfig;
  static constexpr std::string_view name = "struct VMConfig";
  static constexpr std::array fields{
      yaml::defaulted<&T::master_count, [] { return k_default_master_count; }, Count>(
          "master_count"),
      yaml::defaulted<&T::worker_count, [] { return k_default_worker_count; }, Count>(
          "worker_count"),
      yaml::defaulted<&T::master_flavor, &default_master_flavor>("master_flavor"),
      yaml::defaulted<&T::worker_flavor, &default_worker_flavor>("worker_flavor"),
      yaml::defaulted<&T::vm_name_prefix, &default_vm_name_prefix>("vm_name_prefix")};
};

struct StepSetCodec {
  static Read<InstallStepSet> read(Reader& reader, Node node);
  static void write(Emitter& out, const InstallStepSet& steps);
};

struct JsonCodec {
  static Read<JsonValue> read(Reader& reader, Node node) {
    return yaml::read_json_value(reader, node);
  }
  static void write(Emitter& out, const JsonValue& value) { out.json(value); }
};

struct CustomValuesCodec {
  static Read<YamlValue> read(Reader& reader, Node node);
  static void write(Emitter& out, const YamlValue& value);
};

// The password is not in the file: reading fills it from the environment, writing leaves it out.
struct HarborCodec {
  static Read<HarborConfig> read(Reader& reader, Node node);
  static void write(Emitter& out, const HarborConfig& harbor);
};

struct InfrastructureCodec {
  static Read<Infrastructure> read(Reader& reader, Node node);
  static void write(Emitter& out, const Infrastructure& infrastructure);
};

// Written under its alias "virtuozzo"; the password as for HarborCodec.
struct ProviderCodec {
  static Read<Provider> read(const Buffered& value);
  static void write(Emitter& out, const Provider& provider);
};

struct Dns01ProviderCodec {
  static Read<Dns01Provider> read(const Buffered& value);
  static void write(Emitter& out, Dns01Provider provider) {
    out.text(dns01_provider_text(provider));
  }
};

struct CertManagerCodec {
  static Read<CertManagerInput> read(Reader& reader, Node node);
  static void write(Emitter& out, const CertManagerInput& cert_manager);
};

}  // namespace tessaly::config::yaml_forms
