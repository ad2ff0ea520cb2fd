/*
 * Builds the diagnostic text of records field by field. Each typed method formats one value
 * (quoted text, quoted path, masked secret, or Some/None for an optional) and hands it to raw(),
 * which adds the separator. finish() then closes the braces.
 */
#include "commons/config/debug_form.h"

#include "support/text.h"

namespace tessaly::config {

// The first field opens with " { " and later ones use ", ", so fields a then b on "X" give "X { a:
// 1, b: 2 }".
DebugStruct& DebugStruct::raw(std::string_view name, std::string_view value) {
  m_out += m_has_fields ? ", " : " { ";
  m_has_fields = true;
  m_out += name;
  m_out += ": ";
  m_out += value;
  return *this;
}

DebugStruct& DebugStruct::text(std::string_view name, std::string_view value) {
  return raw(name, debug_quote(value));
}

DebugStruct& DebugStruct::path(std::string_view name, const std::filesystem::path& value) {
  return raw(name, debug_path(value));
}

// The secret's content is never read; only the mask appears, and optional_secret likewise shows
// Some(***) or None.
DebugStruct& DebugStruct::secret(std::string_view name, const SecretString& /*value*/) {
  return raw(name, SecretString::k_mask);
}

DebugStruct& DebugStruct::optional_text(std::string_view name,
                                        const std::optional<std::string>& value) {
  return raw(name, debug_optional(value ? std::optional(debug_quote(*value)) : std::nullopt));
}

DebugStruct& DebugStruct::optional_secret(std::string_view name,
                                          const std::optional<SecretString>& value) {
  return raw(name, debug_optional(value ? std::optional(std::string(SecretString::k_mask))
                                        : std::nullopt));
}

// A record with no fields stays its bare name; m_out is moved out, so each DebugStruct is finished
// once.
std::string DebugStruct::finish() {
  if (m_has_fields) {
    m_out += " }";
  }
  return std::move(m_out);
}

std::string debug_path(const std::filesystem::path& path) {
  return debug_quote(utf8_lossy(path.native()));
}

std::string debug_optional(const std::optional<std::string>& raw_value) {
  return raw_value ? "Some(" + *raw_value + ")" : "None";
}

}  // namespace tessaly::config
