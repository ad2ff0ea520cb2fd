/*
 * Supplies the role names, the debug form of node authentication and the pre-write check for
 * passwords. It also holds the hand-written YAML codecs for UUID sets, VM roles and
 * authentication, which the header's record codecs use for their fields.
 */
#include "commons/context/records_yaml.h"

#include <fmt/format.h>

#include "platform/yaml/uuid_codec.h"
#include "support/text.h"

namespace tessaly {

namespace {

constexpr std::string_view k_role_names[] = {"Master", "Worker"};

}  // namespace

// The table follows the enum order, Master then Worker, and the debug form shares it.
std::string_view vm_role_name(VMRole role) { return k_role_names[static_cast<std::size_t>(role)]; }

std::string debug_string(const NodeAuthentication& authentication) {
  if (const auto* key = std::get_if<PrivateKeyPath>(&authentication)) {
    // The path's bytes go through a lossy UTF-8 conversion before quoting, so a path that is not
    // UTF-8 still prints.
    return fmt::format("PrivateKeyPath({})", debug_quote(utf8_lossy(key->path.native())));
  }
  return fmt::format("Password({})", SecretString::k_mask);
}

Result<void> check_writable(const ClusterCredentials& credentials) {
  // Control-plane nodes are checked before workers, and the first Password found ends the check.
  for (const auto* nodes : {&credentials.control_plane_nodes, &credentials.worker_nodes}) {
    for (const NodeCredentials& node : *nodes) {
      if (std::holds_alternative<Password>(node.authentication)) {
        return Error("the enum variant NodeAuthentication::Password cannot be serialized");
      }
    }
  }
  return ok();
}

}  // namespace tessaly

namespace tessaly::yaml {

Read<std::set<Uuid>> Codec<std::set<Uuid>>::read(Reader& reader, Node node) {
  std::set<Uuid> out;
  // Each element is read as a UUID and inserted, so a repeated id is kept once and one bad element
  // fails the whole set.
  TRY(read_sequence(reader, node, [&](Reader& r, Node element) -> Read<void> {
    TRY_ASSIGN(const Uuid id, Codec<Uuid>::read(r, element));
    out.insert(id);
    return {};
  }));
  return out;
}

void Codec<std::set<Uuid>>::write(Emitter& out, const std::set<Uuid>& ids) {
  out.begin_sequence();
  for (const Uuid& id : ids) {
    out.scalar(id.to_string(), ScalarStyle::Plain);
  }
  out.end_sequence();
}

Read<VMRole> Codec<VMRole>::read(Reader& reader, Node node) {
  static constexpr std::string_view k_names[] = {"Master", "Worker"};
  TRY_ASSIGN(const VariantChoice choice, read_variant(reader, node, Variants{k_names}));
  return static_cast<VMRole>(choice.index);
}

void Codec<VMRole>::write(Emitter& out, VMRole role) {
  out.scalar(vm_role_name(role), ScalarStyle::Plain);
}

Read<NodeAuthentication> Codec<NodeAuthentication>::read(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  const Event& ev = reader.event(resolved);
  if (ev.kind == EventKind::Scalar && !reader.has_local_tag(resolved)) {
    const Resolved scalar = resolve_scalar(reader.value(resolved), reader.tag(resolved), ev.style);
    // A plain scalar that resolves to another type, such as 22 or true, fails here; quoted, the
    // same text becomes a path.
    if (scalar.mismatch.empty() && scalar.scalar.kind == Scalar::Kind::Text) {
      return NodeAuthentication(PrivateKeyPath{std::string(reader.value(resolved))});
    }
  }
  return tl::unexpected(reader.error_at(
      resolved, "data did not match any variant of untagged enum NodeAuthentication"));
}

void Codec<NodeAuthentication>::write(Emitter& out, const NodeAuthentication& authentication) {
  // A Password is refused by check_writable before anything is written.
  if (const auto* key = std::get_if<PrivateKeyPath>(&authentication)) {
    // Written through the emitter's path form, which fails the emitter for a path that is not
    // UTF-8.
    out.path(key->path.native());
  } else {
    out.null();
  }
}

}  // namespace tessaly::yaml
