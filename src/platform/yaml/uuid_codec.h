#pragma once
// UUIDs in the four standard text forms (32, 36, 38 or 45 characters).

#include <string>

#include "platform/yaml/buffer.h"
#include "platform/yaml/reader.h"
#include "support/uuid.h"

namespace tessaly::yaml {

template <typename T>
struct Codec;

// "UUID parsing failed: {reason}" for a scalar that is no UUID; a collection fails expecting
// "a formatted UUID string".
Read<Uuid> read_uuid(Reader& reader, Node node);
Read<Uuid> read_uuid(const Buffered& value);

template <>
struct Codec<Uuid> {
  static Read<Uuid> read(Reader& reader, Node node) { return read_uuid(reader, node); }
  static Read<Uuid> read(const Buffered& value) { return read_uuid(value); }
};

}  // namespace tessaly::yaml
