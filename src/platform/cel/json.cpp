// Binding JSON as values, and converting values back to JSON.
#include <cmath>

#include "platform/cel/cel.h"
#include "platform/cel/limits.h"
#include "platform/cel/time.h"
#include "support/text.h"

namespace tessaly::cel {
namespace {

using nlohmann::json;

// Converts one JSON node recursively, with depth starting at 0 for the root. Only arrays and
// objects check depth, so a container at depth k_max_depth is refused while a scalar there is
// accepted. The first failing child aborts the whole bind.
Result<Value> bind(const json& j, int depth) {
  switch (j.type()) {
    case json::value_t::null:
      return Value::null();
    case json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case json::value_t::number_unsigned:
      return Value::uinteger(j.get<std::uint64_t>());
    case json::value_t::number_integer: {
      auto i = j.get<std::int64_t>();
      // Decided by the value: a non-negative integer is unsigned however it was built.
      if (i >= 0) return Value::uinteger(static_cast<std::uint64_t>(i));
      // Only negatives reach this line: JSON 5 binds as uint 5, and JSON -5 binds as int -5.
      return Value::integer(i);
    }
    case json::value_t::number_float:
      return Value::dbl(j.get<double>());
    case json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      if (!is_valid_utf8(s)) return Error("a string is not valid UTF-8");
      return Value::string(s);
    }
    case json::value_t::array: {
      if (depth >= k_max_depth) {
        return Error(fmt::format("the value nests deeper than {} levels", k_max_depth));
      }
      std::vector<Value> items;
      items.reserve(j.size());
      for (const json& e : j) {
        TRY_ASSIGN(Value v, bind(e, depth + 1));
        items.push_back(std::move(v));
      }
      auto list = std::make_shared<const ListData>(std::move(items));
      // The element limit is checked after all children are bound, on the weight the new list
      // reports.
      if (list->weight > k_max_elements) {
        return Error(fmt::format("the value has more than {} elements", k_max_elements));
      }
      return Value::list(std::move(list));
    }
    case json::value_t::object: {
      if (depth >= k_max_depth) {
        return Error(fmt::format("the value nests deeper than {} levels", k_max_depth));
      }
      std::vector<std::pair<Value, Value>> entries;
      entries.reserve(j.size());
      // Member names become string keys. A name that is not valid UTF-8 fails before its member is
      // bound.
      for (const auto& [key, member] : j.items()) {
        if (!is_valid_utf8(key)) return Error("a member name is not valid UTF-8");
        TRY_ASSIGN(Value v, bind(member, depth + 1));
        entries.emplace_back(Value::string(key), std::move(v));
      }
      auto map = std::make_shared<const MapData>(std::move(entries));
      if (map->weight > k_max_elements) {
        return Error(fmt::format("the value has more than {} elements", k_max_elements));
      }
      return Value::map(std::move(map));
    }
    case json::value_t::binary:
      return Error("binary values are not supported");
    case json::value_t::discarded:
      return Error("a discarded value cannot be bound");
  }
  return Error("unsupported JSON value");
}

// Turns a map key into a JSON member name: int 7 and uint 7 both give "7", and true gives "true".
// Any other key kind, such as a double, cannot name a member.
Result<std::string> member_name(const Value& key) {
  switch (key.kind()) {
    case Kind::String:
      return key.as_text();
    case Kind::Int:
      return std::to_string(key.as_int());
    case Kind::Uint:
      return std::to_string(key.as_uint());
    case Kind::Bool:
      return std::string(key.as_bool() ? "true" : "false");
    default:
      return Error(fmt::format("unable to convert value to json: map key of type '{}'",
                               kind_name(key.kind())));
  }
}

}  // namespace

Result<Value> from_json(const nlohmann::json& value) { return bind(value, 0); }

Result<nlohmann::json> to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return json(nullptr);
    case Kind::Bool:
      return json(v.as_bool());
    case Kind::Int:
      return json(v.as_int());
    case Kind::Uint:
      return json(v.as_uint());
    case Kind::Double:
      // NaN and infinities have no JSON number form, so they become null.
      if (!std::isfinite(v.as_double())) return json(nullptr);
      return json(v.as_double());
    case Kind::String:
      return json(v.as_text());
    // Bytes become base64 text, timestamps their JSON text form, and durations a plain integer
    // count of nanoseconds.
    case Kind::Bytes:
      return json(base64_encode(v.as_text()));
    case Kind::Timestamp:
      return json(format_timestamp(v.as_timestamp(), TimestampStyle::Json));
    case Kind::Duration:
      return json(v.as_duration().nanos);
    case Kind::List: {
      json out = json::array();
      for (const Value& item : v.as_list().items) {
        TRY_ASSIGN(json j, to_json(item));
        out.push_back(std::move(j));
      }
      return out;
    }
    case Kind::Map: {
      json out = json::object();
      for (const auto& [key, value] : v.as_map().entries) {
        TRY_ASSIGN(std::string name, member_name(key));
        // Distinct keys can collide after conversion; for example, int 1 and string "1" both give
        // "1". This case is an error instead of one member replacing the other.
        if (out.contains(name)) return Error("two map keys have the same JSON member name");
        TRY_ASSIGN(json j, to_json(value));
        out.emplace(std::move(name), std::move(j));
      }
      return out;
    }
    case Kind::Type:
      return Error(fmt::format("unable to convert value to json: type value '{}'",
                               type_name_text(v.as_type())));
  }
  return Error("unable to convert value to json");
}

}  // namespace tessaly::cel
