#pragma once
// Entries set aside: a record read that keeps the entries no field selects (in document order, as
// nodes of the document, unread) so that a second stage can resolve a choice from them, such as
// a location named by one of several keys beside the record's own.
//
//   SetAside rest;
//   TRY_ASSIGN(Chart chart, read_record(reader, node, spec, &rest));
//   TRY_ASSIGN(chart.location, read_untagged_rest<Location>(reader, node, rest, "Location",
//       [](Reader& r, const SetAside& entries) -> Read<Location> { ... }, ...));

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/reader.h"

namespace tessaly::yaml {

struct AsideEntry {
  Node key;    // resolved
  Node value;  // as found (may be an alias)
};
using SetAside = std::vector<AsideEntry>;

// The value of the entry whose key is the scalar `key`, when exactly one entry has it; none when
// no entry or several do.
std::optional<Node> entry_once(const Reader& reader, const SetAside& entries, std::string_view key);

// A "YAML text": a quoted or block scalar, or a plain scalar that the resolver reads as a string
// (not a null, boolean or number); its text as written. Anything else fails expecting
// "a string", placed at the node.
Read<std::string> read_yaml_text(Reader& reader, Node node);

// An untagged choice over set-aside entries: tries each `attempt(reader, entries)` in order on a
// copy of the reading context; the first success wins; when none reads, "data did not match any
// variant of untagged enum {name}" placed at `at` (the record's node). Why each failed is dropped.
template <typename T, typename... F>
Read<T> read_untagged_rest(Reader& reader, Node at, const SetAside& entries, std::string_view name,
                           F&&... attempts) {
  return read_untagged<T>(
      reader, at, name, [&](Reader& copy, Node) -> Read<T> { return attempts(copy, entries); }...);
}

}  // namespace tessaly::yaml
