#pragma once
// Kubernetes resource quantities held as text ("43000m", "116Gi"): the grammar check and the
// reading of one `resources` value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/reader.h"

namespace tessaly::catalogue {

// The text exactly as the record holds it; never a parsed number.
using Quantity = std::string;

inline constexpr std::string_view k_quantity_parsing_failed = "quantity parsing failed";
inline constexpr std::string_view k_decimal_parsing_failed = "decimal parsing failed";

// Checks `text` against the quantity grammar: none when accepted, else the reason
// (k_quantity_parsing_failed or k_decimal_parsing_failed). The number's magnitude is judged on
// its digits (below 2^96), never through a double.
std::optional<std::string_view> check_quantity(std::string_view text);

// Reads one quantity of `resources`; `field` ("cpu", "memory", "storage") names it in the
// errors "resources.{field} must not be empty" and "invalid resources.{field} quantity '{text}':
// {reason}". Plain numbers are normalised first (0x10 → "16", 1.50 → "1.5", .inf → "inf").
yaml::Read<Quantity> read_resource_quantity(yaml::Reader& reader, yaml::Node node,
                                            std::string_view field);

}  // namespace tessaly::catalogue
