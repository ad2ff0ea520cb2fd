#pragma once
// Codec<T>: how a value of type T is read and written.
//
//   static Read<T> read(Reader&, Node);    // a direct read: places its own errors
//   static Read<T> read(const Buffered&);  // a read from a buffer: places its errors (place)
//   static void write(Emitter&, const T&); // one value; a failure is kept by the emitter
//
// Given here for texts, secret texts, paths, booleans, unsigned integers, optional values, lists
// and text-keyed maps; records have theirs in record.h, free-form values in value.h. A codec
// passed to a record table explicitly need not be a specialisation of Codec.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/buffer.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"
#include "support/secret.h"

namespace tessaly::yaml {

template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& reader, Node node) { return read_text(reader, node); }
  static Read<std::string> read(const Buffered& value) { return read_text(value); }
  static void write(Emitter& out, const std::string& value) { out.text(value); }
};

// A text that is a secret (a password, a token, a credential): a value of another type is named
// by its kind alone ("invalid type: integer, expected a string"), never shown.
struct SecretTextCodec {
  static constexpr Shown shown = Shown::Kind;
  static Read<std::string> read(Reader& reader, Node node) { return read_text(reader, node); }
  static Read<std::string> read(const Buffered& value) { return read_text(value, Shown::Kind); }
  static void write(Emitter& out, const std::string& value) { out.text(value); }
};

// A secret text read straight into SecretString; errors never show the value.
struct SecretStringCodec {
  static constexpr Shown shown = Shown::Kind;
  static Read<SecretString> read(Reader& reader, Node node) {
    TRY_ASSIGN(std::string text, read_text(reader, node));
    return SecretString(std::move(text));
  }
  static void write(Emitter& out, const SecretString& value) { out.text(value.reveal()); }
};

// How a codec's errors show a scalar: Shown::Kind for a codec that declares
// `static constexpr Shown shown = Shown::Kind` (a secret), else with its value.
template <typename C>
constexpr Shown shown_by() {
  if constexpr (requires { C::shown; }) {
    return C::shown;
  } else {
    return Shown::Value;
  }
}

template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(Reader& reader, Node node) {
    TRY_ASSIGN(std::string text, read_path(reader, node));
    return std::filesystem::path(std::move(text));
  }
  static Read<std::filesystem::path> read(const Buffered& value) {
    TRY_ASSIGN(std::string text, read_path(value));
    return std::filesystem::path(std::move(text));
  }
  static void write(Emitter& out, const std::filesystem::path& value) { out.path(value.native()); }
};

template <>
struct Codec<bool> {
  static Read<bool> read(Reader& reader, Node node) { return read_bool(reader, node); }
  static Read<bool> read(const Buffered& value) { return read_bool(value); }
  static void write(Emitter& out, bool value) { out.boolean(value); }
};

// An unsigned integer named `Kind` in errors ("u16", "u32", "u64", "usize").
template <typename T, const char* Kind>
struct UnsignedCodec {
  static Read<T> read(Reader& reader, Node node) {
    TRY_ASSIGN(const std::uint64_t value,
               read_unsigned(reader, node, std::numeric_limits<T>::max(), Kind));
    return static_cast<T>(value);
  }
  static Read<T> read(const Buffered& value) {
    TRY_ASSIGN(const std::uint64_t number,
               read_unsigned(value, std::numeric_limits<T>::max(), Kind));
    return static_cast<T>(number);
  }
  static void write(Emitter& out, T value) { out.unsigned_integer(value); }
};

inline constexpr char k_u16[] = "u16";
inline constexpr char k_u32[] = "u32";
inline constexpr char k_u64[] = "u64";
inline constexpr char k_usize[] = "usize";

template <>
struct Codec<std::uint16_t> : UnsignedCodec<std::uint16_t, k_u16> {};
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, k_u32> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, k_u64> {};
// For std::size_t fields (the same type as std::uint64_t here): pass it as the field's codec.
using UsizeCodec = UnsignedCodec<std::size_t, k_usize>;

// none for the null forms (not placed: the inner read places its own errors); written as null.
template <typename T, typename C = Codec<T>>
struct OptionalCodec {
  static Read<std::optional<T>> read(Reader& reader, Node node) {
    TRY_ASSIGN(const bool none, is_none(reader, node, shown_by<C>()));
    if (none) {
      return std::optional<T>();
    }
    TRY_ASSIGN(T value, C::read(reader, node));
    return std::optional<T>(std::move(value));
  }
  static Read<std::optional<T>> read(const Buffered& value) requires requires { C::read(value); }
  {
    if (value.kind == Buffered::Kind::Null) {
      return std::optional<T>();
    }
    TRY_ASSIGN(T inner, C::read(value));
    return std::optional<T>(std::move(inner));
  }
  static void write(Emitter& out, const std::optional<T>& value) requires
      requires(Emitter& e, const T& v) {
    C::write(e, v);
  }
  {
    if (value) {
      C::write(out, *value);
    } else {
      out.null();
    }
  }
};
template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <typename T, typename C = Codec<T>>
struct ListCodec {
  static Read<std::vector<T>> read(Reader& reader, Node node) {
    std::vector<T> out;
    TRY(read_sequence(reader, node, [&](Reader& r, Node element) -> Read<void> {
      TRY_ASSIGN(T value, C::read(r, element));
      out.push_back(std::move(value));
      return {};
    }));
    return out;
  }
  static Read<std::vector<T>> read(const Buffered& value) requires requires { C::read(value); }
  {
    if (value.kind != Buffered::Kind::Sequence) {
      return fail_at(value, invalid_type(describe(value), "a sequence"));
    }
    std::vector<T> out;
    out.reserve(value.items.size());
    for (const Buffered& item : value.items) {
      TRY_ASSIGN(T element, C::read(item));
      out.push_back(std::move(element));
    }
    return out;
  }
  static void write(Emitter& out, const std::vector<T>& items) requires
      requires(Emitter& e, const T& v) {
    C::write(e, v);
  }
  {
    out.begin_sequence();
    for (const T& item : items) {
      C::write(out, item);
    }
    out.end_sequence();
  }
};
template <typename T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// Text keys in byte order; a later entry with the same key wins.
template <typename T, typename C = Codec<T>>
struct TextMapCodec {
  static Read<std::map<std::string, T>> read(Reader& reader, Node node) {
    TRY_ASSIGN(const Node resolved, reader.resolve(node));
    auto result = [&]() -> Read<std::map<std::string, T>> {
      std::map<std::string, T> out;
      if (reader.is_empty_plain(resolved)) {
        return out;
      }
      if (!reader.is_mapping(resolved)) {
        return fail(invalid_type(reader.describe(resolved, Reader::Tags::Ignore), "a map"));
      }
      TRY_ASSIGN(auto level, reader.enter(resolved));
      TRY(reader.for_each_entry(resolved, [&](Node key, Node value) -> Read<void> {
        TRY_ASSIGN(std::string name, read_text(reader, key));
        auto frame = reader.key(name);
        TRY_ASSIGN(T item, C::read(reader, value));
        out.insert_or_assign(std::move(name), std::move(item));
        return {};
      }));
      return out;
    }();
    return reader.stamp(std::move(result), resolved);
  }
  static Read<std::map<std::string, T>> read(const Buffered& value) requires requires {
    C::read(value);
  }
  {
    if (value.kind != Buffered::Kind::Mapping) {
      return fail_at(value, invalid_type(describe(value), "a map"));
    }
    std::map<std::string, T> out;
    for (const auto& [key, item] : value.entries) {
      TRY_ASSIGN(std::string name, read_text(key));
      TRY_ASSIGN(T element, C::read(item));
      out.insert_or_assign(std::move(name), std::move(element));
    }
    return out;
  }
  static void write(Emitter& out, const std::map<std::string, T>& entries) requires
      requires(Emitter& e, const T& v) {
    C::write(e, v);
  }
  {
    out.begin_mapping();
    for (const auto& [key, item] : entries) {
      out.key(key);
      C::write(out, item);
    }
    out.end_mapping();
  }
};
template <typename T>
struct Codec<std::map<std::string, T>> : TextMapCodec<T> {};

}  // namespace tessaly::yaml
