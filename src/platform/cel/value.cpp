/*
 * Builds values, caches the weights of lists and maps, looks up map keys, and gives the language's
 * equality and ordering. Maps with more than eight entries get a hash index on a normalised key
 * text, so int, uint, whole-double and string lookups agree with the linear scan used for small
 * maps. Every pair of numbers goes through exact cross-kind comparison, so no integer is rounded
 * to a double.
 */
#include "platform/cel/value.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace tessaly::cel {

std::string_view type_name_text(TypeName name) {
  switch (name) {
    case TypeName::NullType:
      return "null_type";
    case TypeName::Bool:
      return "bool";
    case TypeName::Int:
      return "int";
    case TypeName::Uint:
      return "uint";
    case TypeName::Double:
      return "double";
    case TypeName::String:
      return "string";
    case TypeName::Bytes:
      return "bytes";
    case TypeName::List:
      return "list";
    case TypeName::Map:
      return "map";
    case TypeName::Type:
      return "type";
    case TypeName::Timestamp:
      return "google.protobuf.Timestamp";
    case TypeName::Duration:
      return "google.protobuf.Duration";
  }
  return "unknown";
}

// Kind and TypeName list Type and the time kinds in different orders, so the mapping goes case by
// case, not by position.
TypeName type_of(Kind k) {
  switch (k) {
    case Kind::Null:
      return TypeName::NullType;
    case Kind::Bool:
      return TypeName::Bool;
    case Kind::Int:
      return TypeName::Int;
    case Kind::Uint:
      return TypeName::Uint;
    case Kind::Double:
      return TypeName::Double;
    case Kind::String:
      return TypeName::String;
    case Kind::Bytes:
      return TypeName::Bytes;
    case Kind::List:
      return TypeName::List;
    case Kind::Map:
      return TypeName::Map;
    case Kind::Timestamp:
      return TypeName::Timestamp;
    case Kind::Duration:
      return TypeName::Duration;
    case Kind::Type:
      return TypeName::Type;
  }
  return TypeName::NullType;
}

std::string_view kind_name(Kind k) { return type_name_text(type_of(k)); }

bool is_key_kind(Kind k) {
  return k == Kind::Bool || k == Kind::Int || k == Kind::Uint || k == Kind::String;
}

Value Value::string(std::string text) {
  // The text itself is not const, so that Context::wipe_text may overwrite it.
  return Value(Kind::String, std::make_shared<std::string>(std::move(text)));
}
Value Value::bytes(std::string octets) {
  return Value(Kind::Bytes, std::make_shared<std::string>(std::move(octets)));
}
Value Value::list(std::shared_ptr<const ListData> data) {
  return Value(Kind::List, std::move(data));
}
Value Value::map(std::shared_ptr<const MapData> data) { return Value(Kind::Map, std::move(data)); }

// Lists and maps return the weight summed when they were built, so this takes constant time.
std::size_t Value::weight() const {
  if (m_kind == Kind::List) return as_list().weight;
  if (m_kind == Kind::Map) return as_map().weight;
  return 1;
}

// weight starts at 1 for the list itself, so [1, [2, 3]] weighs 1 + 1 + (1 + 1 + 1) = 5.
ListData::ListData(std::vector<Value> values) : items(std::move(values)) {
  for (const Value& v : items) weight += v.weight();
}

namespace {

constexpr std::size_t k_index_threshold = 8;

// A text that is equal for keys that match: numeric keys by value, across int and uint.
std::string index_key(const Value& key) {
  // The prefixes keep kinds apart: int 5 and uint 5 both give "n5", the string "5" gives "s5", and
  // true gives "b1". Any other kind gives an empty text.
  switch (key.kind()) {
    case Kind::Bool:
      return key.as_bool() ? "b1" : "b0";
    // The digits of a non-negative int match those of a uint with the same value. A negative int
    // such as -3 gives "n-3", which no uint can produce.
    case Kind::Int:
      return key.as_int() < 0 ? fmt::format("n{}", key.as_int())
                              : fmt::format("n{}", static_cast<std::uint64_t>(key.as_int()));
    case Kind::Uint:
      return fmt::format("n{}", key.as_uint());
    case Kind::String:
      return "s" + key.as_text();
    default:
      return {};
  }
}

// A double key matches numeric keys only when it is integral and in range.
std::optional<Value> integral_key(double d) {
  // Fractional, infinite and NaN doubles match no key. For example, 2.5 gives nullopt, -2.0 gives
  // int -2 and 3.0 gives uint 3. -0.0 fails the negative test and becomes uint 0. Values at or
  // above 2^64 fit neither kind.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  if (d >= -k_two63 && d < 0) return Value::integer(static_cast<std::int64_t>(d));
  if (d >= 0 && d < k_two64) return Value::uinteger(static_cast<std::uint64_t>(d));
  return std::nullopt;
}

bool key_equal(const Value& a, const Value& b) {
  // Strings and bools match only their own kind, so true never matches the key 1. Int and uint
  // keys fall through to numeric equality.
  if (a.kind() == Kind::String || b.kind() == Kind::String || a.kind() == Kind::Bool ||
      b.kind() == Kind::Bool) {
    if (a.kind() != b.kind()) return false;
    return a.kind() == Kind::Bool ? a.as_bool() == b.as_bool() : a.as_text() == b.as_text();
  }
  return equal(a, b);
}

Order order_of(int c) { return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal); }

template <typename T>
Order order_plain(T a, T b) {
  return a < b ? Order::Less : (b < a ? Order::Greater : Order::Equal);
}

Order flip(Order o) {
  if (o == Order::Less) return Order::Greater;
  if (o == Order::Greater) return Order::Less;
  return o;
}

Order compare_int_uint(std::int64_t i, std::uint64_t u) {
  if (i < 0) return Order::Less;
  return order_plain(static_cast<std::uint64_t>(i), u);
}

// Exact comparison of an integer with a double: no rounding of the integer to a double.
Order compare_int_double(std::int64_t i, double d) {
  // A double outside [-2^63, 2^63) settles the order at once; inside that range its truncation
  // fits int64 exactly. The integer parts decide first, then the fraction. For i = 3 against 3.5,
  // t = 3 and d > t, so the result is Less. For i = -3 against -3.5, d < t, so the result is
  // Greater.
  if (std::isnan(d)) return Order::Unordered;
  if (d < -k_two63) return Order::Greater;
  if (d >= k_two63) return Order::Less;
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return order_plain(i, ti);
  return d > t ? Order::Less : (d < t ? Order::Greater : Order::Equal);
}

Order compare_uint_double(std::uint64_t u, double d) {
  // Any negative double, such as -0.5, lies below every uint. In [0, 2^64) truncation never
  // exceeds d, so the fraction can only yield Less or Equal: u = 7 against 7.25 gives Less.
  if (std::isnan(d)) return Order::Unordered;
  if (d < 0) return Order::Greater;
  if (d >= k_two64) return Order::Less;
  double t = std::trunc(d);
  auto tu = static_cast<std::uint64_t>(t);
  if (u != tu) return order_plain(u, tu);
  return d > t ? Order::Less : Order::Equal;
}

bool is_number(Kind k) { return k == Kind::Int || k == Kind::Uint || k == Kind::Double; }

// Both callers pass two numbers, so the default branch holds a double. Mixed pairs reuse the
// int-first and uint-first helpers and flip the result when the operands are swapped.
Order compare_numbers(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::Int:
      if (b.is(Kind::Int)) return order_plain(a.as_int(), b.as_int());
      if (b.is(Kind::Uint)) return compare_int_uint(a.as_int(), b.as_uint());
      return compare_int_double(a.as_int(), b.as_double());
    case Kind::Uint:
      if (b.is(Kind::Uint)) return order_plain(a.as_uint(), b.as_uint());
      if (b.is(Kind::Int)) return flip(compare_int_uint(b.as_int(), a.as_uint()));
      return compare_uint_double(a.as_uint(), b.as_double());
    default:
      if (b.is(Kind::Double)) {
        double x = a.as_double(), y = b.as_double();
        // A NaN on either side makes the pair Unordered, so NaN equals nothing, not even itself.
        if (std::isnan(x) || std::isnan(y)) return Order::Unordered;
        return order_plain(x, y);
      }
      if (b.is(Kind::Int)) return flip(compare_int_double(b.as_int(), a.as_double()));
      return flip(compare_uint_double(b.as_uint(), a.as_double()));
  }
}

Order compare_bytes(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  // memcmp compares unsigned bytes, so bytes of 0x80 and above sort after ASCII. When one text is
  // a prefix of the other, the shorter comes first: "ab" < "abc".
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return order_of(c);
  return order_plain(a.size(), b.size());
}

}  // namespace

// Each entry adds 1 for its key plus its value's weight, on top of 1 for the map. For example,
// {"a": 1, "b": [2]} weighs 1 + 2 + 3 = 6.
MapData::MapData(std::vector<std::pair<Value, Value>> pairs) : entries(std::move(pairs)) {
  for (const auto& [k, v] : entries) weight += 1 + v.weight();
  if (entries.size() > k_index_threshold) {
    m_index.reserve(entries.size());
    // emplace leaves an existing key alone, so with repeated keys the index points at the first
    // entry, just as the linear scan would.
    for (std::size_t i = 0; i < entries.size(); ++i)
      m_index.emplace(index_key(entries[i].first), i);
  }
}

const Value* MapData::find(const Value& key) const {
  // A double is looked up as the int or uint of equal value, so it never reaches index_key itself.
  if (key.is(Kind::Double)) {
    std::optional<Value> k = integral_key(key.as_double());
    return k ? find(*k) : nullptr;
  }
  if (!is_key_kind(key.kind())) return nullptr;
  // An empty index means the map is small, so the scan runs in insertion order and returns the
  // first match.
  if (!m_index.empty()) {
    auto it = m_index.find(index_key(key));
    return it == m_index.end() ? nullptr : &entries[it->second].second;
  }
  for (const auto& [k, v] : entries) {
    if (key_equal(k, key)) return &v;
  }
  return nullptr;
}

const Value* MapData::find_field(std::string_view name) const {
  // This builds the same "s" + text key that index_key gives a string, without making a Value.
  if (!m_index.empty()) {
    std::string key;
    key.reserve(name.size() + 1);
    key += 's';
    key += name;
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &entries[it->second].second;
  }
  for (const auto& [k, v] : entries) {
    if (k.is(Kind::String) && k.as_text() == name) return &v;
  }
  return nullptr;
}

bool equal(const Value& a, const Value& b) {
  // Numbers are checked first so that int 1, uint 1 and double 1.0 compare equal across kinds.
  if (is_number(a.kind()) && is_number(b.kind())) return compare_numbers(a, b) == Order::Equal;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::String:
    case Kind::Bytes:
      return a.as_text() == b.as_text();
    case Kind::Timestamp:
      return a.as_timestamp() == b.as_timestamp();
    case Kind::Duration:
      return a.as_duration() == b.as_duration();
    case Kind::Type:
      return a.as_type() == b.as_type();
    case Kind::List: {
      const auto& x = a.as_list().items;
      const auto& y = b.as_list().items;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Map: {
      const MapData& x = a.as_map();
      const MapData& y = b.as_map();
      // With equal sizes, each key of x must be found in y with an equal value. Insertion order
      // does not matter, and find matches int and uint keys across kinds.
      if (x.entries.size() != y.entries.size()) return false;
      for (const auto& [k, v] : x.entries) {
        const Value* other = y.find(k);
        if (other == nullptr || !equal(v, *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

Order compare(const Value& a, const Value& b) {
  // Lists, maps, null, type values and pairs of different non-number kinds all come out Undefined.
  // Bools order false before true, and timestamps order by seconds, then nanos.
  if (is_number(a.kind()) && is_number(b.kind())) return compare_numbers(a, b);
  if (a.kind() != b.kind()) return Order::Undefined;
  switch (a.kind()) {
    case Kind::Bool:
      return order_plain(a.as_bool(), b.as_bool());
    case Kind::String:
    case Kind::Bytes:
      return compare_bytes(a.as_text(), b.as_text());
    case Kind::Timestamp:
      return order_plain(a.as_timestamp(), b.as_timestamp());
    case Kind::Duration:
      return order_plain(a.as_duration(), b.as_duration());
    default:
      return Order::Undefined;
  }
}

}  // namespace tessaly::cel
