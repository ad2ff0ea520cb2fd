#pragma once
// Strict reading of JSON that other programs print (helm, kubectl, an update manifest), and a
// comparison that keeps integers and floating-point numbers apart.
//
// nlohmann's own parse keeps the last of two members with one name and nests as deep as the
// input does; the reader here refuses both, and its messages never quote the input (which may
// hold values a log must not show).

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace tessaly {

inline constexpr std::size_t k_default_max_depth = 256;

struct StrictJsonOptions {
  // Arrays and objects nested deeper than this fail ("nesting deeper than {} levels").
  std::size_t max_depth = k_default_max_depth;
  // Which member names must be unique in their object, by depth (the top-level object's members
  // are at depth 1) and name. Unset: every name.
  std::function<bool(std::size_t depth, std::string_view name)> unique_member{};
};

// Reads exactly one JSON value of any type; white space may follow it, nothing else. Errors read
// "{what} at line {} column {}" (line and column of the byte where reading stopped, both from 1):
// nlohmann's syntax description without the text it last read, "duplicate field `{name}`" or
// "nesting deeper than {} levels".
Result<nlohmann::json> read_json_strict(std::string_view text,
                                        const StrictJsonOptions& options = {});

// Deep equality that tells number kinds apart: integers (signed or unsigned) equal integers of
// the same value, floating-point numbers equal floating-point numbers only, so 1 and 1.0
// differ. null equals only null, arrays compare in order, objects as sets of members.
bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b);

// The JSON type's name for messages: "null", "boolean", "number", "string", "array", "object".
std::string_view json_type_name(const nlohmann::json& value);

}  // namespace tessaly
