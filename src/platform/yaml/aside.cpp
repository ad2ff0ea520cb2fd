/*
 * Picks the value of a set-aside entry by a unique scalar key, and reads a node as YAML text only
 * when the resolver sees it as a string.
 */
#include "platform/yaml/aside.h"

namespace tessaly::yaml {

std::optional<Node> entry_once(const Reader& reader, const SetAside& entries,
                               std::string_view key) {
  std::optional<Node> found;
  for (const AsideEntry& entry : entries) {
    // Keys are matched by scalar text, and keys that are not scalars are skipped.
    if (!reader.is_scalar(entry.key) || reader.value(entry.key) != key) {
      continue;
    }
    if (found) {
      // A repeated key gives none, the same as a missing one.
      return std::nullopt;
    }
    found = entry.value;
  }
  return found;
}

Read<std::string> read_yaml_text(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  if (reader.is_scalar(resolved) && !reader.has_local_tag(resolved)) {
    const Event& ev = reader.event(resolved);
    const std::string_view text = reader.value(resolved);
    const Resolved meaning = resolve_scalar(text, reader.tag(resolved), ev.style);
    // Text is accepted only when the scalar resolves to Text with no tag mismatch; a plain scalar
    // read as a boolean or number fails.
    if (meaning.mismatch.empty() && meaning.scalar.kind == Scalar::Kind::Text) {
      return std::string(text);
    }
  }
  return tl::unexpected(
      reader.error_at(resolved, invalid_type(reader.describe(resolved), "a string")));
}

}  // namespace tessaly::yaml
