/*
 * Builds the terraform.tfvars text from the cloud and VM settings. compose_tfvars lays fixed text
 * around each value, sizes one buffer for the worst case and appends every value through
 * append_hcl_escaped, which turns each byte into at most six.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/tfvars.h"

#include <array>
#include <utility>

#include "support/text.h"

namespace tessaly {
namespace {

// One line of the file: fixed text, the escaped value, fixed text.
struct TfvarsLine {
  std::string_view before;
  std::string_view value;
  std::string_view after;
};

constexpr std::string_view k_indent = "            ";
// The longest escape ("\u00XX") per byte of a value.
constexpr std::size_t k_max_escape_growth = 6;

}  // namespace

void append_hcl_escaped(std::string& out, std::string_view value) {
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    // One byte of lookahead: only a '$' or '%' directly before '{' opens an HCL template.
    const bool opens_template = at + 1 < value.size() && value[at + 1] == '{';
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '$':
      case '%':
        out += c;
        // For example a${b} becomes a$${b}, while $x stays $x.
        if (opens_template) out += c;
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += k_hex[byte >> 4];
          out += k_hex[byte & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
}

SecretString compose_tfvars(const config::OpenStackConfig& cloud, const config::VMConfig& vm,
                            std::string_view public_key) {
  // Held in locals because the lines keep only views into these strings.
  const std::string network_uuid = cloud.network_uuid.to_string();
  const std::string image_uuid = cloud.image_uuid.to_string();
  const std::string master_count = std::to_string(vm.master_count);
  const std::string worker_count = std::to_string(vm.worker_count);
  // Count values are decimal digits, which escaping leaves unchanged, and their lines put no
  // quotes around them.
  const std::array<TfvarsLine, 15> lines{{
      {"openstack_auth_url  = \"", cloud.auth_url, "\""},
      {"openstack_username   = \"", cloud.username, "\""},
      {"openstack_password   = \"", cloud.password.reveal(), "\""},
      {"openstack_domain     = \"", cloud.domain_name, "\""},
      {"openstack_tenant     = \"", cloud.tenant_name, "\""},
      {"network_name         = \"", cloud.network_name, "\""},
      {"network_uuid         = \"", network_uuid, "\""},
      {"image_uuid           = \"", image_uuid, "\""},
      {"master_count         = ", master_count, ""},
      {"worker_count         = ", worker_count, ""},
      {"master_flavor        = \"", vm.master_flavor, "\""},
      {"worker_flavor        = \"", vm.worker_flavor, "\""},
      {"ssh_public_key       = \"", trim_unicode_whitespace(public_key), "\""},
      {"keypair_name         = \"installer-keypair-", vm.vm_name_prefix, "\""},
      {"vm_name_prefix         = \"", vm.vm_name_prefix, "\""},
  }};

  // Reserved once for the longest possible text, so that no reallocation leaves a copy of the
  // password behind in freed memory.
  std::size_t capacity = k_indent.size();
  // Worst case per line is indent, fixed text, six bytes per value byte and LF. A 10-byte password
  // adds 12 + 24 + 60 + 1 + 1 = 98. The first line is counted with an indent it never gets, so the
  // total is an upper bound.
  for (const auto& line : lines) {
    capacity += k_indent.size() + line.before.size() + k_max_escape_growth * line.value.size() +
                line.after.size() + 1;
  }
  std::string text;
  text.reserve(capacity);
  bool first = true;
  for (const auto& line : lines) {
    if (!first) text += k_indent;
    first = false;
    text += line.before;
    append_hcl_escaped(text, line.value);
    text += line.after;
    text += '\n';
  }
  text += k_indent;
  return SecretString(std::move(text));
}

}  // namespace tessaly
