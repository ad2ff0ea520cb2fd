#pragma once
// How many logins to one host address may be under way at once, for every fan-out that logs in
// to many nodes. Nodes behind one NAT or bastion are one `hostname` on several ports and share
// its sshd, whose MaxStartups (10:30:100 by default) drops connections past 10 unauthenticated
// at once; 8 leaves room for logins that have just succeeded but that sshd still counts.

#include <cstddef>

namespace tessaly::ssh {

inline constexpr std::size_t k_max_logins_per_host = 8;

}  // namespace tessaly::ssh
