#pragma once
// Unknown keys: the entries that records skipped while reading a document because none of their
// fields selects the key (see Reader::collect_skipped), placed for a message once reading is
// done. Reading itself ignores them.

#include <string>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/reader.h"

namespace tessaly::yaml {

struct UnknownKey {
  std::string key;         // the key's text
  std::string path;        // the keys above it: "infrastructure.vm_config", "." at the root
  Mark mark;               // where the key is written
  std::string suggestion;  // a key of the same record close to it, or empty
};

// The keys `skipped` notes in `doc`, in document order and each once (a record read twice
// through an alias notes its keys twice). The path is where the key is written, not the alias
// it was read through.
std::vector<UnknownKey> unknown_keys(const Document& doc, SkippedKeys skipped);

}  // namespace tessaly::yaml
