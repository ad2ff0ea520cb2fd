#pragma once
// Runtime values: JSON data (shared, never copied on access), undefined values that remember the
// expression text that produced them, namespaces, the loop object and the built-in functions.

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/ast.h"
#include "platform/template/template.h"

namespace tessaly::tmpl::detail {

using Json = nlohmann::json;
// Owning for computed values, aliasing its owner for parts of it, non-owning into the context
// and into literals of the compiled template (both outlive a render).
using JsonPtr = std::shared_ptr<const Json>;

struct Value;

// A namespace holds replaceable slots of immutable values: reading returns the slot's pointer,
// so replacing a slot later leaves earlier readers with a valid value.
struct Namespace {
  std::map<std::string, JsonPtr, std::less<>> slots;
};

struct LoopState {
  std::size_t index0 = 0;
  const std::vector<Value>* items = nullptr;
};

struct Value {
  enum class Kind { JsonValue, Undefined, NameSpace, Loop, Function };

  Kind kind = Kind::Undefined;
  JsonPtr json;
  std::string text;  // undefined: the expression text; function: its name
  std::shared_ptr<Namespace> ns;
  const LoopState* loop = nullptr;
  std::size_t line = 0;  // undefined: the line of the expression that produced it

  static Value of(Json value);
  static Value view(JsonPtr value) {
    Value v;
    v.kind = Kind::JsonValue;
    v.json = std::move(value);
    return v;
  }
  // A part of `parent`'s JSON that shares its ownership.
  static Value part(const Value& parent, const Json& child) {
    return view(JsonPtr(parent.json, &child));
  }
  static Value undefined(std::string origin, std::size_t line) {
    Value v;
    v.text = std::move(origin);
    v.line = line;
    return v;
  }
  static Value function(std::string name) {
    Value v;
    v.kind = Kind::Function;
    v.text = std::move(name);
    return v;
  }

  bool is_json() const { return kind == Kind::JsonValue; }
  bool is_undefined() const { return kind == Kind::Undefined; }
  const Json& j() const { return *json; }
};

// "integer", "float", "string", "boolean", "none", "list", "map", "undefined", "namespace", ...
std::string_view kind_name(const Value& value);
std::string_view json_kind_name(const Json& value);

// Python's repr of a float: "1.0", "1e+16", "1e-05", "0.30000000000000004", "nan", "-inf".
std::string format_float(double value);

// Appends the printed form of `value` to `out`; fails when `out` would exceed `limit` bytes.
TemplateResult<void> append_printed(std::string& out, const Value& value, std::size_t limit);
TemplateResult<std::string> printed(const Value& value, std::size_t limit);
TemplateError output_too_large(std::size_t limit);
// Appends `text` unless `out` would pass `limit` bytes; checked before allocating.
TemplateResult<void> append_capped(std::string& out, std::string_view text, std::size_t limit);

// Truth of a defined value: none, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Value& value);

// Deep equality: 1 == 1.0, booleans equal only booleans.
bool json_equal(const Json& a, const Json& b);
bool values_equal(const Value& a, const Value& b);

// Ordering of numbers, strings (bytes) and lists (lexicographic); other pairs fail.
TemplateResult<std::partial_ordering> json_compare(const Json& a, const Json& b);

// Checked int64 / float arithmetic, string and list `+`, and repetition (`*`) of a string or
// list, whose items are counted against `budget` when one is given.
TemplateResult<Json> arithmetic(BinaryOp op, const Json& a, const Json& b, std::size_t limit,
                                RenderBudget* budget = nullptr);

// A lower bound of the compact JSON size of `value`, exact enough to refuse huge containers
// before building them; stops counting once past `stop_at`.
std::size_t printed_size_bound(const Json& value, std::size_t stop_at);

// Counts the printed size of values put into a new container, failing past `limit`.
class SizeBudget {
 public:
  explicit SizeBudget(std::size_t limit) : m_limit(limit) {}
  TemplateResult<void> charge(const Json& value);

 private:
  std::size_t m_limit;
  std::size_t m_used = 0;
};

// True when `value` nests containers deeper than `limit`.
bool nested_deeper_than(const Json& value, std::size_t limit);

// The integer value of a JSON integer within int64 range.
std::optional<std::int64_t> as_int64(const Json& value);

}  // namespace tessaly::tmpl::detail

namespace tessaly::tmpl::detail {

// The items a `for` loop (and join, list, sort) visits: list items, map keys in byte order, or
// the code points of a string. Other values fail with "cannot iterate over integer".
TemplateResult<std::vector<Value>> iterate(const Value& value);
// How many items iterate() gives (for a string: its code points if it is valid UTF-8), counted
// without making them; 0 for what cannot be iterated.
std::size_t item_count(const Value& value);

// `item in container`: substring, list element or map key.
TemplateResult<bool> contains(const Value& container, const Value& item);

}  // namespace tessaly::tmpl::detail
