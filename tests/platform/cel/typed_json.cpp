/*
 * Turns a CEL Value into JSON tagged with its kind, recursing through lists and maps, so tests can
 * compare results by kind as well as by value.
 */
#include "typed_json.h"

#include <cmath>

#include "platform/cel/time.h"
#include "support/text.h"

namespace tessaly::cel {
nlohmann::json typed_json(const Value& v) {
  using nlohmann::json;
  switch (v.kind()) {
    case Kind::Null:
      return {{"null", nullptr}};
    case Kind::Bool:
      return {{"bool", v.as_bool()}};
    case Kind::Int:
      // Integers are written as decimal text, so int -1 becomes {"int": "-1"} and stays distinct
      // from a uint of the same digits.
      return {{"int", std::to_string(v.as_int())}};
    case Kind::Uint:
      return {{"uint", std::to_string(v.as_uint())}};
    case Kind::Double: {
      double d = v.as_double();
      // JSON has no literal for NaN or infinities, so they are written as the strings NaN,
      // Infinity and -Infinity.
      if (std::isnan(d)) return {{"double", "NaN"}};
      if (std::isinf(d)) return {{"double", d > 0 ? "Infinity" : "-Infinity"}};
      return {{"double", d}};
    }
    case Kind::String:
      return {{"string", v.as_text()}};
    case Kind::Bytes:
      return {{"bytes", base64_encode(v.as_text())}};
    case Kind::Timestamp:
      return {{"timestamp", format_timestamp(v.as_timestamp(), TimestampStyle::Text)}};
    case Kind::Duration:
      return {{"duration", format_duration(v.as_duration())}};
    case Kind::Type:
      return {{"type", std::string(type_name_text(v.as_type()))}};
    case Kind::List: {
      json items = json::array();
      for (const Value& item : v.as_list().items) items.push_back(typed_json(item));
      return {{"list", items}};
    }
    case Kind::Map: {
      // Map entries become [key, value] pairs because keys can be of any kind and need their own
      // tags.
      json entries = json::array();
      for (const auto& [key, value] : v.as_map().entries) {
        entries.push_back(json::array({typed_json(key), typed_json(value)}));
      }
      return {{"map", entries}};
    }
  }
  return nullptr;
}

}  // namespace tessaly::cel
