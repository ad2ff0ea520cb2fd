#include "platform/url/url.h"

namespace tessaly::url {

Result<Url> Url::parse(std::string_view text) {
  (void)text;
  return Error(std::string(k_relative_url));
}

std::string Url::path() const {
  if (m_opaque_path) {
    return *m_opaque_path;
  }
  std::string out;
  for (const auto& segment : m_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

bool Url::is_special() const { return false; }

void Url::serialise() {}

}  // namespace tessaly::url
