#pragma once
// A JSON form of a value that keeps its kind: {"int": "1"}, {"uint": "1"}, {"double": 1.5},
// {"list": [...]}, {"map": [[k, v], ...]}, ... Used by cel_eval and the tests, which compare
// results by kind and value.

#include <nlohmann/json.hpp>

#include "platform/cel/cel.h"

namespace tessaly::cel {

nlohmann::json typed_json(const Value& v);

}  // namespace tessaly::cel
