#pragma once
// Diagnostic (debug) forms of the configuration records: "Name { field: value, ... }", texts
// debug-quoted, secrets as "***".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/secret.h"

namespace tessaly {
// The quoted diagnostic form of a text (declared with the support layer's text helpers).
std::string debug_quote(std::string_view text);
}  // namespace tessaly

namespace tessaly::config {

// Builds "Name { a: 1, b: \"x\" }"; a record without fields prints as its name alone.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : m_out(name) {}

  // Appends a field whose value is already in diagnostic form.
  DebugStruct& raw(std::string_view name, std::string_view value);
  DebugStruct& text(std::string_view name, std::string_view value);
  DebugStruct& path(std::string_view name, const std::filesystem::path& value);
  DebugStruct& secret(std::string_view name, const SecretString& value);
  DebugStruct& optional_text(std::string_view name, const std::optional<std::string>& value);
  DebugStruct& optional_secret(std::string_view name, const std::optional<SecretString>& value);
  std::string finish();

 private:
  std::string m_out;
  bool m_has_fields = false;
};

// A path's diagnostic form: its bytes as UTF-8 (invalid sequences as U+FFFD), quoted.
std::string debug_path(const std::filesystem::path& path);
// "Some(x)" or "None".
std::string debug_optional(const std::optional<std::string>& raw_value);

}  // namespace tessaly::config
