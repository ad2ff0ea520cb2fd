#pragma once
// terraform.tfvars: the variable values of the Terraform project, and the HCL string escaping
// that keeps every value exactly as given.

#include <string>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "support/secret.h"

namespace tessaly {

// Appends `value` escaped for the inside of an HCL quoted string, so that terraform reads back
// exactly `value`. Left to right: "\" → "\\", a double quote → "\"", LF → "\n", CR → "\r",
// TAB → "\t", the other bytes 0x00–0x1F and 0x7F → "\u00XX" (upper-case hex), "${" → "$${",
// "%{" → "%%{". Every other byte, non-ASCII included, is kept.
void append_hcl_escaped(std::string& out, std::string_view value);

// The terraform.tfvars text: 15 lines, line 1 at the margin and lines 2–15 indented by 12 blanks,
// each ended by LF, then 12 blanks. It sets the OpenStack login (password in clear), the network
// and image (UUIDs hyphenated, lower case), the counts (decimal), the flavors, the public key,
// the keypair name ("installer-keypair-" and the prefix) and the name prefix. `public_key` is the
// key file's text (valid UTF-8); it is trimmed of Unicode white space. Every quoted value is
// escaped by append_hcl_escaped. The text is built in one buffer that is never reallocated, and
// is returned as a SecretString: the caller writes it and lets it go, which wipes it.
SecretString compose_tfvars(const config::OpenStackConfig& cloud, const config::VMConfig& vm,
                            std::string_view public_key);

}  // namespace tessaly
