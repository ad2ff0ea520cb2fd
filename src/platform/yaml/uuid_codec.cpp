/*
 * Reads a UUID from a YAML node or from a buffered value. Both accept only text and pass it to
 * Uuid::parse, whose error message becomes the failure reason.
 */
#include "platform/yaml/uuid_codec.h"

namespace tessaly::yaml {

namespace {

constexpr std::string_view k_expected_uuid = "a formatted UUID string";

Read<Uuid> parse_uuid(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed) {
    return fail("UUID parsing failed: " + parsed.error().message());
  }
  return *parsed;
}

}  // namespace

Read<Uuid> read_uuid(Reader& reader, Node node) {
  // An alias is followed first, so both the type check and the parse see the anchored node.
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  auto result = [&]() -> Read<Uuid> {
    if (!reader.is_scalar(resolved)) {
      // Only the node's kind is described here, because tags are ignored.
      return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), k_expected_uuid));
    }
    return parse_uuid(reader.value(resolved));
  }();
  return reader.stamp(std::move(result), resolved);
}

Read<Uuid> read_uuid(const Buffered& value) {
  // Every buffered kind other than Text fails as a wrong type, before any parsing is tried.
  if (value.kind != Buffered::Kind::Text) {
    return fail_at(value, invalid_type(describe(value), k_expected_uuid));
  }
  return place(parse_uuid(value.text), value);
}

}  // namespace tessaly::yaml
