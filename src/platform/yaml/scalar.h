#pragma once
// Plain-scalar resolution: what a scalar's text means to YAML (null, boolean, integer, float or
// text). One resolver serves error descriptions, buffered values, free-form values and the
// writer's quoting decision.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/yaml/document.h"

namespace tessaly::yaml {

inline constexpr std::string_view k_tag_null = "tag:yaml.org,2002:null";
inline constexpr std::string_view k_tag_bool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view k_tag_int = "tag:yaml.org,2002:int";
inline constexpr std::string_view k_tag_float = "tag:yaml.org,2002:float";
inline constexpr std::string_view k_tag_str = "tag:yaml.org,2002:str";

// A local tag: "!" alone or "!" and a name, not the "!!" shorthand's long form.
inline bool is_local_tag(std::string_view tag) { return !tag.empty() && tag.front() == '!'; }

struct Scalar {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,
    Signed,
    Float,
    Text,
    // An integer that fits in no 64-bit type; a text everywhere but in JSON-like values.
    BigInteger,
    // A decimal number too large for a double; a text.
    BigFloat,
  };
  Kind kind = Kind::Text;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
};

bool is_null_word(std::string_view text);  // "", "~", "null", "Null", "NULL"
// The six boolean words; false when `text` is none of them.
bool parse_bool_word(std::string_view text, bool& value);

// Resolves the text of a plain scalar without a standard tag.
Scalar resolve_plain(std::string_view text);

// Resolves a scalar event: a standard tag forces its type (failing when the text does not fit:
// `expected` then names what the tag wanted and the result is a Text); plain untagged text is
// resolved; any other style is text.
struct Resolved {
  Scalar scalar;
  std::string_view mismatch;  // non-empty: the standard tag's expectation that failed
};
Resolved resolve_scalar(std::string_view text, std::string_view tag, ScalarStyle style);

// How a scalar appears in a message: with its value, or by its kind alone (for secrets).
enum class Shown : std::uint8_t { Value, Kind };

// Descriptions for messages: "unit value", "boolean `true`", "integer `-1`", "floating point
// `1.5`", "string \"abc\""; by kind alone "boolean", "integer", "floating point", "string".
std::string describe(const Scalar& scalar, std::string_view text, Shown shown = Shown::Value);

// Shortest text that reads back to the same double, with ".0" when it would look like an
// integer; ".inf", "-.inf", ".nan".
std::string format_float(double value);

// A text that the resolver would not read back as the same text when written plain.
bool plain_reads_as_other(std::string_view text);

}  // namespace tessaly::yaml
