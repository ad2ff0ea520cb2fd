#include "support/secret.h"

#include <string.h>

namespace tessaly {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void secure_wipe(std::string& text) {
  // The whole buffer, not just the current size: earlier, longer contents may linger past it.
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

SecretString::SecretString(std::string_view text) {
  m_text.reserve(text.size());
  m_text.assign(text);
}

SecretString::SecretString(std::string&& text) {
  m_text.reserve(text.size());
  m_text.assign(text);
  secure_wipe(text);
}

SecretString::SecretString(const SecretString& other) : SecretString(other.reveal()) {}

SecretString::SecretString(SecretString&& other) noexcept : m_text(std::move(other.m_text)) {
  // A short text lives inside the string object and is copied, not moved: wipe the source.
  secure_wipe(other.m_text);
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    SecretString copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    secure_wipe(m_text);
    // Release our own (wiped) buffer first so that the move takes the other's buffer as is.
    std::string().swap(m_text);
    m_text = std::move(other.m_text);
    secure_wipe(other.m_text);
  }
  return *this;
}

SecretString::~SecretString() { secure_wipe(m_text); }

void SecretString::clear() { secure_wipe(m_text); }

bool operator==(const SecretString& a, const SecretString& b) {
  if (a.m_text.size() != b.m_text.size()) return false;
  // Constant time in the content, so that comparing does not reveal where texts differ.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.m_text.size(); ++i) {
    diff |= static_cast<unsigned char>(a.m_text[i] ^ b.m_text[i]);
  }
  return diff == 0;
}

}  // namespace tessaly
