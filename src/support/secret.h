#pragma once
// SecretString: text that must not leak. Its bytes are zeroed (explicit_bzero) when released or
// replaced; it has no fmt formatter and no stream operator, so it cannot be logged by accident.
// The text is read only through reveal(), at the single point of use. Diagnostic forms print "***".

#include <string>
#include <string_view>

namespace tessaly {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  // Literals and C strings: picks the string_view form (no unwiped temporary std::string).
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  // Takes the string's bytes and wipes the moved-from buffer.
  explicit SecretString(std::string&& text);
  SecretString(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  std::string_view reveal() const { return m_text; }
  bool empty() const { return m_text.empty(); }
  std::size_t size() const { return m_text.size(); }
  void clear();

  // The diagnostic form: "***".
  static constexpr std::string_view k_mask = "***";

  friend bool operator==(const SecretString& a, const SecretString& b);

 private:
  std::string m_text;
};

// Overwrites a buffer with zeros in a way the compiler keeps.
void secure_wipe(void* data, std::size_t size);
void secure_wipe(std::string& text);

}  // namespace tessaly
