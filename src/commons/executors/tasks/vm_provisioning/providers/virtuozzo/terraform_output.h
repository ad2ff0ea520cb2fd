#pragma once
// Reads the machines out of the text `terraform output -json` printed: the `all_vms` output,
// an object from machine name to {"ip": text, "role": "master" | "worker"}.

#include <string_view>
#include <vector>

#include "commons/context/records.h"
#include "support/result.h"

namespace tessaly {

// Invalid UTF-8 in the text is replaced by U+FFFD before parsing. The machines come in
// ascending byte order of their names; members other than "ip" and "role" are ignored.
// `value` that is not an object, or an empty one, gives no machines.
// Errors (the whole message): "Failed to parse terraform output JSON: {}" (not JSON, over
// 16 MiB, nested deeper than 64 levels), "Missing 'all_vms' output in terraform output", "Missing
// IP for VM: {}", "Missing role for VM: {}", "Unknown VM role: {}".
Result<std::vector<ProvisionedVM>> parse_all_vms(std::string_view stdout_text);

}  // namespace tessaly
