#pragma once
// Host parsing and serialisation by the WHATWG URL Standard.

#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly::url {

enum class HostKind {
  Special,  // the host of a special scheme: a domain, an IPv4 or an IPv6 address
  Opaque,   // the host of any other scheme: an IPv6 address or opaque text
};

// Parses `input` (a host as it appears between "//" and the port or path, percent-encoding
// kept; never empty for HostKind::Special) and returns the host's serialisation: a lower-case
// ASCII domain (IDNA applied), a dotted-decimal IPv4 address, a bracketed compressed IPv6
// address, or the opaque host percent-encoded. Error: one of the url.h failure texts.
Result<std::string> parse_host(std::string_view input, HostKind kind);

}  // namespace tessaly::url
