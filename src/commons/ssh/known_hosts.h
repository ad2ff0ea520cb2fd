#pragma once
// The known-hosts file of trust on first use, in OpenSSH's format (shared with Ansible's ssh).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly::ssh {

// The name a host is recorded under: the lower-cased host for port 22, else "[host]:port".
std::string known_hosts_name(std::string_view host, std::uint16_t port);

// Appends `line` (a newline is added) with one write under a process-wide lock; the file is
// created with mode 0600. A symbolic link there is not written through. Error: the OS text
// alone ("short write" when not all was written, k_symbolic_link_refused for a link).
Result<void> append_known_host(const std::filesystem::path& file, std::string_view line);

// The 1-based number of the first line whose host field names `name`, in plain form (a comma
// list, compared exactly) or hashed ("|1|salt|hash", HMAC-SHA1 of the name); 0 when none does
// or the file cannot be read (a symbolic link is not followed).
std::size_t find_known_host_line(const std::filesystem::path& file, std::string_view name);

}  // namespace tessaly::ssh
