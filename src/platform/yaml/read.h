#pragma once
// Entry points: read a whole YAML text into a value, with the precedence of errors: a reading
// error first; else the syntax error remembered in the document (also when reading ran into
// it); else a further document.

#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/unknown_keys.h"
#include "support/result.h"

namespace tessaly::yaml {

struct ReadOptions {
  EmptyStream empty_stream = EmptyStream::EmptyDocument;
  InputEncoding encoding = InputEncoding::Utf8;  // read_documents only
  Shown shown = Shown::Value;                    // see Reader
  // read_document only: when given, receives the keys that records skipped (unknown_keys.h) once
  // the document reads without error.
  std::vector<UnknownKey>* unknown_keys = nullptr;
};

// Applies the precedence to the outcome of reading `doc`; `error` is the reading error or null.
ReadError settle(const Document& doc, ReadError error);
// The error of a document that read without a reading error, if any.
std::optional<ReadError> settle(const Document& doc);

// Reads the first and only document of `text` with `read_root(reader, root_node)`.
template <typename T, typename F>
Read<T> read_document(std::string_view text, F&& read_root, ReadOptions options = {}) {
  const Document doc = load_document(text);
  if (doc.is_empty() && options.empty_stream == EmptyStream::Error) {
    return fail(std::string(k_end_of_stream));
  }
  Reader reader(doc, options.shown);
  SkippedKeys skipped;
  if (options.unknown_keys != nullptr) {
    reader.collect_skipped(&skipped);
  }
  Read<T> result = read_root(reader, reader.root());
  if (!result) {
    return tl::unexpected(settle(doc, std::move(result.error())));
  }
  if (auto error = settle(doc)) {
    return tl::unexpected(std::move(*error));
  }
  if (options.unknown_keys != nullptr) {
    *options.unknown_keys = unknown_keys(doc, std::move(skipped));
  }
  return result;
}

// Reads every document of the stream (none for an empty stream); `options.empty_stream` does
// not apply.
template <typename T, typename F>
Read<std::vector<T>> read_documents(std::string_view text, F&& read_root,
                                    ReadOptions options = {}) {
  std::vector<T> out;
  for (const Document& doc : load_all_documents(text, options.encoding)) {
    Reader reader(doc, options.shown);
    Read<T> result = read_root(reader, reader.root());
    if (!result) {
      return tl::unexpected(settle(doc, std::move(result.error())));
    }
    if (doc.syntax_error()) {
      return tl::unexpected(ReadError::from_syntax(*doc.syntax_error()));
    }
    out.push_back(std::move(*result));
  }
  return out;
}

template <typename T>
struct Codec;

// Reads `text` as one T by its Codec.
template <typename T>
Read<T> from_yaml(std::string_view text, ReadOptions options = {}) {
  return read_document<T>(
      text, [](Reader& reader, Node node) { return Codec<T>::read(reader, node); }, options);
}

// Reads every document of `text` as a T by its Codec.
template <typename T>
Read<std::vector<T>> all_from_yaml(std::string_view text) {
  return read_documents<T>(text,
                           [](Reader& reader, Node node) { return Codec<T>::read(reader, node); });
}

// A reading error as the project's Error, its full text as the message.
template <typename T>
Result<T> to_result(Read<T>&& read) {
  if (!read) {
    return read.error().to_error();
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}

}  // namespace tessaly::yaml
