#pragma once
// Keys read from a terminal and the decoder that turns its input bytes into them.
//
// The decoder works on a byte queue: several keys may arrive in one read and a sequence may be
// split across reads. Whole CSI and SS3 sequences are always consumed; those without a meaning
// here (function keys, Delete, ...) are dropped instead of becoming typed text. Printable input
// is UTF-8; invalid bytes and other control bytes are dropped. Consumed bytes are wiped, since
// they may be a typed secret.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessaly::terminal {

enum class KeyKind { Char, Up, Down, Left, Right, Tab, BackTab, Enter, Escape, Backspace };

struct Key {
  KeyKind kind = KeyKind::Char;
  char32_t code_point = 0;  // for Char

  friend bool operator==(const Key&, const Key&) = default;
};

class KeyDecoder {
 public:
  KeyDecoder() = default;
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;
  ~KeyDecoder();

  // How many more bytes the queue takes now.
  std::size_t free_space() const { return m_buffer.size() - m_size; }
  // Appends input bytes; at most free_space() of them are taken.
  void feed(std::string_view bytes);

  // The next complete key, or nothing when the queue holds no complete key yet.
  std::optional<Key> next();

  // Bytes are queued that do not form a key yet (a lone ESC, a split sequence).
  bool pending() const { return m_size > 0; }

  // No more input came for a while: a lone ESC is the Escape key, and an unfinished sequence
  // is dropped.
  std::optional<Key> input_idle();

 private:
  void consume(std::size_t count);

  std::array<unsigned char, 1024> m_buffer{};
  std::size_t m_size = 0;
};

}  // namespace tessaly::terminal
