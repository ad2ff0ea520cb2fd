/*
 * Resolves which error a read of a document reports. A reading error cut short at a parser failure
 * (truncated) gives way to the document's syntax error. A clean read still reports a syntax error
 * first, then a further document.
 */
#include "platform/yaml/read.h"

namespace tessaly::yaml {

namespace {
ReadError syntax_error_of(const Document& doc) {
  return ReadError::from_syntax(*doc.syntax_error());
}
}  // namespace

ReadError settle(const Document& doc, ReadError error) {
  if (error.truncated && doc.syntax_error()) {
    return syntax_error_of(doc);
  }
  return error;
}

std::optional<ReadError> settle(const Document& doc) {
  if (doc.syntax_error()) {
    return syntax_error_of(doc);
  }
  if (doc.has_more_documents()) {
    return ReadError{std::string(k_more_documents)};
  }
  return std::nullopt;
}

}  // namespace tessaly::yaml
