#pragma once
// The start of an outside text (a reply body, a program's error output) for an error message.

#include <string>
#include <string_view>

#include "support/text.h"

namespace tessaly::kube::detail {

// The first `characters` characters of `bytes` read as UTF-8, invalid sequences replaced.
inline std::string excerpt(std::string_view bytes, std::size_t characters) {
  const std::string lossy = utf8_lossy(bytes.substr(0, characters * 4));
  std::size_t at = 0;
  for (std::size_t n = 0; n < characters && at < lossy.size(); ++n) {
    at += decode_utf8(lossy, at).length;
  }
  return lossy.substr(0, at);
}

}  // namespace tessaly::kube::detail
