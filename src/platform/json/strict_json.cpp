/*
 * Drives nlohmann's SAX parser with a handler that builds the same value as the library's DOM
 * parser, but refuses repeated member names and nesting past a limit. SAX callbacks get no
 * position, so the input is fed through CountingIterator, which writes every advance into a cursor
 * that the builder reads to place its errors. location() turns a byte index into a line and
 * column, and syntax_description trims nlohmann's messages so that no input text appears in them.
 * The file also has an equality that unifies the two integer kinds but keeps floats apart, and a
 * namer of JSON types.
 */
#include "platform/json/strict_json.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tessaly {
namespace {

using nlohmann::json;

// A character iterator that tells the reader how far nlohmann's lexer has read, so that errors
// found in the SAX callbacks (which get no position) can name one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // m_cursor points at a variable owned by read_json_strict. Every copy of the iterator shares it,
  // so copies made inside the lexer still report progress.
  CountingIterator(const char* at, const char** cursor) : m_at(at), m_cursor(cursor) {}
  reference operator*() const { return *m_at; }
  // After an increment, the cursor points one past the last character consumed.
  CountingIterator& operator++() {
    *m_cursor = ++m_at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the position is compared, not the cursor pointer, so an advancing iterator equals `last`
  // once it reaches the end.
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

 private:
  const char* m_at;
  const char** m_cursor;
};

// "at line {} column {}" of the byte at `index` (the end of the text counts as a column).
std::string location(std::string_view text, std::size_t index) {
  // The index is clamped so that a position past the end names the column after the last
  // character.
  index = std::min(index, text.size());
  const std::string_view before = text.substr(0, index);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return fmt::format("at line {} column {}", line, index - line_start + 1);
}

// nlohmann's description of a syntax error without its prefix and without the quoted input
// ("; last read: '...'" and what follows).
std::string syntax_description(const std::string& what) {
  // The description is the text after the first ": " that follows ", column ". A message without
  // that shape falls back to the generic "syntax error".
  const std::size_t column = what.find(", column ");
  const std::size_t colon = column == std::string::npos ? column : what.find(": ", column);
  if (colon == std::string::npos) {
    return "syntax error";
  }
  std::string description = what.substr(colon + 2);
  const std::size_t quoted = description.find("; last read: ");
  if (quoted != std::string::npos) {
    description.erase(quoted);
  }
  return description;
}

// Builds the value as nlohmann's DOM parser does, refusing duplicates and deep nesting.
class StrictBuilder {
 public:
  StrictBuilder(std::string_view text, const StrictJsonOptions& options, const char** cursor)
      : m_text(text), m_options(options), m_cursor(cursor) {}

  json& root() { return m_root; }
  std::optional<std::string>& error() { return m_error; }

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return add(json(value)); }
  bool string(std::string& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    json& object = *m_stack.back();
    // The stack size is the depth: inside the top-level object, one container is open, so its
    // members are at depth 1, as the options define. When the predicate exempts a name, a repeat
    // is not refused, and object[name] below overwrites the earlier value.
    const bool unique = !m_options.unique_member || m_options.unique_member(m_stack.size(), name);
    if (unique && object.contains(name)) {
      // The lexer stopped right after the name's closing quote.
      return fail(fmt::format("duplicate field `{}`", name), consumed() - 1);
    }
    // object[name] creates the member as null. m_member remembers that slot so the next value, or
    // the container that place() opens, fills it.
    m_member = &object[name];
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    m_error = fmt::format("{} {}", syntax_description(e.what()),
                          location(m_text, position == 0 ? 0 : position - 1));
    return false;
  }

 private:
  // This is the number of bytes the lexer has advanced past, taken from the shared cursor.
  std::size_t consumed() const { return static_cast<std::size_t>(*m_cursor - m_text.data()); }

  bool fail(std::string what, std::size_t index) {
    m_error = fmt::format("{} {}", what, location(m_text, index));
    return false;
  }

  // With nothing open, the value becomes the root. An array parent gets it appended. Otherwise the
  // parent is an object, and the value fills the slot that key() just created. The returned
  // pointer lets open() push the new container.
  json* place(json&& value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    json& parent = *m_stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *m_member = std::move(value);
    return m_member;
  }

  bool add(json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    // With max_depth 256, the 257th nested container fails. consumed() - 1 then names its opening
    // bracket.
    if (m_stack.size() + 1 > m_options.max_depth) {
      return fail(fmt::format("nesting deeper than {} levels", m_options.max_depth),
                  consumed() - 1);
    }
    m_stack.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    // Popping makes the enclosing container current again, so the next value goes to its array or
    // to its next key.
    m_stack.pop_back();
    return true;
  }

  std::string_view m_text;
  const StrictJsonOptions& m_options;
  const char** m_cursor;
  json m_root;
  // Pointers to the open containers, innermost last. They stay valid because only the innermost
  // container receives new elements until it closes, so no open container's storage moves.
  std::vector<json*> m_stack;
  json* m_member = nullptr;
  // Set by fail() or parse_error(). It stays empty if nlohmann refuses for some other reason, and
  // the caller then falls back to "invalid JSON".
  std::optional<std::string> m_error;
};

}  // namespace

Result<json> read_json_strict(std::string_view text, const StrictJsonOptions& options) {
  const char* cursor = text.data();
  StrictBuilder builder(text, options, &cursor);
  const CountingIterator first(text.data(), &cursor);
  const CountingIterator last(text.data() + text.size(), &cursor);
  try {
    // sax_parse returns false as soon as any callback returns false. The builder's message, if it
    // set one, becomes the error.
    if (!json::sax_parse(first, last, &builder)) {
      return Error(builder.error().value_or("invalid JSON"));
    }
  } catch (const std::exception& e) {
    // Only memory exhaustion is left to throw here.
    return Error::format("invalid JSON: {}", e.what());
  }
  return std::move(builder.root());
}

bool json_strict_equal(const json& a, const json& b) {
  // nlohmann's is_number_integer is true for both signed and unsigned values.
  const auto integer = [](const json& value) { return value.is_number_integer(); };
  if (integer(a) && integer(b)) {
    // Signed and unsigned integers form one class, compared by value.
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<json::number_unsigned_t>() == b.get<json::number_unsigned_t>();
    }
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
      return a.get<json::number_integer_t>() == b.get<json::number_integer_t>();
    }
    const json& signed_one = a.is_number_unsigned() ? b : a;
    const json& unsigned_one = a.is_number_unsigned() ? a : b;
    const auto value = signed_one.get<json::number_integer_t>();
    // A negative signed value never equals an unsigned one. Without the sign test, -1 cast to
    // unsigned would match the largest unsigned value.
    return value >= 0 && static_cast<json::number_unsigned_t>(value) ==
                             unsigned_one.get<json::number_unsigned_t>();
  }
  if (a.type() != b.type()) {
    return false;
  }
  switch (a.type()) {
    case json::value_t::array:
      // Elements are compared with this same function, so numbers nested anywhere follow the same
      // rules.
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_strict_equal);
    case json::value_t::object:
      if (a.size() != b.size()) {
        return false;
      }
      // The sizes are equal and each key of `a` is found in `b` with an equal value. Keys within
      // an object are unique, so the key sets match.
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_strict_equal(it.value(), *other)) {
          return false;
        }
      }
      return true;
    case json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    default:
      // What remains is null, boolean, string and binary, compared with nlohmann's own equality.
      return a == b;
  }
}

std::string_view json_type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    // Any other type, binary among them, gets this name.
    default:
      return "binary";
  }
}

}  // namespace tessaly
