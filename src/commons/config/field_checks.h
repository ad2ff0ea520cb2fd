#pragma once
// Field checks shared by the steps' configuration checks: FieldError, FieldErrors and the checks
// of key paths, certificate files, IP addresses, host names, platform domains and e-mail
// addresses. The checks never fail; every problem becomes a FieldError.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::config {

struct PublicKeyConfig;
struct AdminUserValues;

// One failed check of one field.
struct FieldError {
  using Param = std::variant<std::int64_t, std::string>;

  std::string code;
  std::optional<std::string> message;
  std::map<std::string, Param> params;

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// The result of checking one record: field name → a list of FieldError (field level) or the
// nested FieldErrors of a sub-record. Empty when the record passed.
class FieldErrors {
 public:
  using List = std::vector<FieldError>;
  using Nested = std::unique_ptr<FieldErrors>;
  using Entry = std::variant<List, Nested>;

  // Appends to the field's list, creating it when needed (a nested entry is replaced).
  void add(const std::string& field, FieldError error);
  // Stores a failed sub-record's result as the field's nested entry; an empty one does nothing.
  void merge(const std::string& field, FieldErrors nested);

  bool empty() const { return m_entries.empty(); }
  std::size_t size() const { return m_entries.size(); }
  bool contains(const std::string& field) const { return m_entries.count(field) != 0; }
  // The field-level list, or null when the field has none (absent or nested).
  const List* field_errors(const std::string& field) const;
  // The nested entry, or null when the field has none.
  const FieldErrors* nested(const std::string& field) const;
  const std::map<std::string, Entry>& entries() const { return m_entries; }

 private:
  std::map<std::string, Entry> m_entries;
};

// The `path` of a key file must name a regular file (links followed) after "~" expansion; an
// empty path passes. Failure: under `path`, code "path_does_not_exist", message
// "Key file not found: {expanded}", param "value" = the configured text.
FieldErrors validate_key_path(const PublicKeyConfig& key);

// The caller has expanded "~". Failure: code "cert_file_missing", "{label} not found: {path}".
std::optional<FieldError> check_cert_file(std::string_view label,
                                          const std::filesystem::path& path);

// Dotted-decimal IPv4 or an RFC 4291 IPv6 text form (no brackets, zones or prefixes).
// Failure: code "Invalid IP address".
std::optional<FieldError> validate_ip_address(std::string_view text);

// ASCII letters, digits, "-" and "."; labels of 1–63 characters neither starting nor ending with
// "-"; at most 253 characters. Failure: code "Invalid hostname", its message naming the first rule
// broken, in that order.
std::optional<FieldError> validate_hostname_syntax(std::string_view text);

// A registry address as helm and the container runtimes take it: a host name (IPv4 addresses
// included) as validate_hostname_syntax checks it, or an IPv6 address in square brackets, then
// optionally ":" and a port of 1–65535 without leading zeros. Failure: code "Invalid registry
// host".
std::optional<FieldError> validate_registry_host(std::string_view text);

// A DNS-1123 label, as Kubernetes checks namespace and release names: 1 to `max_length` lower-case
// ASCII letters, digits and "-", the first and the last a letter or digit.
bool is_dns1123_label(std::string_view text, std::size_t max_length = 63);

// A FieldError with code and message and no params.
FieldError domain_validation_error(std::string code, std::string message);

// The platform-domain rules on `settings.global.hostname`, in order; the first failing rule
// decides. None when the domain passes.
std::optional<FieldError> check_platform_domain(std::string_view hostname);

// An e-mail address: split at the last "@"; a local part of 1–64 characters in dot-atom form
// (non-ASCII allowed); a domain of at most 255 characters that is "[IP]" or a name whose IDNA
// form passes validate_hostname_syntax.
bool is_valid_email(std::string_view address);

// The administrator fields: `username`, `first_name`, `last_name` at least one character,
// `email` a valid e-mail address.
FieldErrors validate_admin_user(const AdminUserValues& user);

}  // namespace tessaly::config
