#pragma once
// Values of the expression language. Values are immutable: strings, bytes, lists and maps sit
// behind shared pointers to const data, so copying a value never copies its content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly::cel {

// 2^63 and 2^64 as doubles: the exclusive upper bounds of the int and uint ranges.
inline constexpr double k_two63 = 9223372036854775808.0;
inline constexpr double k_two64 = 18446744073709551616.0;

enum class Kind {
  Null,
  Bool,
  Int,
  Uint,
  Double,
  String,
  Bytes,
  List,
  Map,
  Timestamp,
  Duration,
  Type
};

// Seconds since the Unix epoch plus nanoseconds in [0, 1e9), from year 1 to year 9999.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// A signed count of nanoseconds.
struct Duration {
  std::int64_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// The type denotations the language names; a type value holds one of them.
enum class TypeName {
  NullType,
  Bool,
  Int,
  Uint,
  Double,
  String,
  Bytes,
  List,
  Map,
  Type,
  Timestamp,
  Duration
};

std::string_view type_name_text(TypeName name);

class Value;
struct ListData;
struct MapData;

class Value {
 public:
  Value() = default;  // null
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Kind::Bool, b); }
  static Value integer(std::int64_t i) { return Value(Kind::Int, i); }
  static Value uinteger(std::uint64_t u) { return Value(Kind::Uint, u); }
  static Value dbl(double d) { return Value(Kind::Double, d); }
  // Callers make sure `text` is valid UTF-8.
  static Value string(std::string text);
  static Value bytes(std::string octets);
  static Value timestamp(Timestamp ts) { return Value(Kind::Timestamp, ts); }
  static Value duration(Duration d) { return Value(Kind::Duration, d); }
  static Value type(TypeName name) { return Value(Kind::Type, name); }
  static Value list(std::shared_ptr<const ListData> data);
  static Value map(std::shared_ptr<const MapData> data);

  Kind kind() const { return m_kind; }
  bool is(Kind k) const { return m_kind == k; }

  bool as_bool() const { return std::get<bool>(m_data); }
  std::int64_t as_int() const { return std::get<std::int64_t>(m_data); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(m_data); }
  double as_double() const { return std::get<double>(m_data); }
  // String or bytes content.
  const std::string& as_text() const {
    return *std::get<std::shared_ptr<const std::string>>(m_data);
  }
  const ListData& as_list() const { return *std::get<std::shared_ptr<const ListData>>(m_data); }
  const MapData& as_map() const { return *std::get<std::shared_ptr<const MapData>>(m_data); }
  Timestamp as_timestamp() const { return std::get<Timestamp>(m_data); }
  Duration as_duration() const { return std::get<Duration>(m_data); }
  TypeName as_type() const { return std::get<TypeName>(m_data); }

  // The number of values this one holds, nested elements counted (1 for a scalar).
  std::size_t weight() const;

 private:
  template <typename T>
  Value(Kind kind, T data) : m_kind(kind), m_data(std::move(data)) {}

  Kind m_kind = Kind::Null;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
               std::shared_ptr<const std::string>, std::shared_ptr<const ListData>,
               std::shared_ptr<const MapData>, Timestamp, Duration, TypeName>
      m_data;
};

struct ListData {
  std::vector<Value> items;
  std::size_t weight = 1;  // 1 + the weights of the items

  explicit ListData(std::vector<Value> values);
};

// A map keeps insertion order. Keys are bool, int, uint or string; numeric keys match across int
// and uint by value. Construction does not check for repeated keys: use `find` first.
struct MapData {
  std::vector<std::pair<Value, Value>> entries;
  std::size_t weight = 1;

  explicit MapData(std::vector<std::pair<Value, Value>> pairs);
  // The entry for `key`, or nullptr. A double key matches a numeric key of the same value.
  const Value* find(const Value& key) const;
  // The entry for the string key `name`, or nullptr.
  const Value* find_field(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::size_t> m_index;  // only for larger maps
};

// Whether `v` may be a map key (bool, int, uint, string).
bool is_key_kind(Kind k);

// The language's kind name for error texts and `type()`: "int", "null_type",
// "google.protobuf.Timestamp", ...
std::string_view kind_name(Kind k);
TypeName type_of(Kind k);

// Heterogeneous equality: never fails; numbers compare by value across kinds, NaN equals nothing.
bool equal(const Value& a, const Value& b);

// Ordering across numbers by exact value, and within bool, string, bytes (byte-wise), timestamp
// and duration. Unordered: a NaN is involved, every relation is false. Undefined: the pair has no
// ordering (the caller reports no-matching-overload).
enum class Order { Less, Equal, Greater, Unordered, Undefined };
Order compare(const Value& a, const Value& b);

}  // namespace tessaly::cel
