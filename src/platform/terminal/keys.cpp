/*
 * Implements KeyDecoder. feed appends bytes to a fixed 1024-byte queue and drops whatever does not
 * fit. next takes keys off the front. consume shifts the remaining bytes down and wipes the bytes
 * left behind. Call feed, then next until it gives nothing, and input_idle when input pauses, to
 * settle what next must wait on.
 */
#include "platform/terminal/keys.h"

#include <algorithm>
#include <cstring>

#include "support/secret.h"
#include "support/text.h"

namespace tessaly::terminal {
namespace {

constexpr unsigned char k_esc = 0x1b;

// Only the final bytes of bare CSI and SS3 sequences that mean arrows or Shift-Tab give a key.
std::optional<Key> csi_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return Key{KeyKind::Up};
    case 'B':
      return Key{KeyKind::Down};
    case 'C':
      return Key{KeyKind::Right};
    case 'D':
      return Key{KeyKind::Left};
    case 'Z':
      return Key{KeyKind::BackTab};
    default:
      return std::nullopt;
  }
}

}  // namespace

KeyDecoder::~KeyDecoder() { secure_wipe(m_buffer.data(), m_buffer.size()); }

void KeyDecoder::feed(std::string_view bytes) {
  // Bytes beyond the free space are dropped.
  const std::size_t count = std::min(bytes.size(), free_space());
  std::memcpy(m_buffer.data() + m_size, bytes.data(), count);
  m_size += count;
}

void KeyDecoder::consume(std::size_t count) {
  // Requires count <= m_size. Example: with 5 bytes queued, consume(2) moves 3 bytes to the front
  // and wipes positions 3 and 4.
  std::memmove(m_buffer.data(), m_buffer.data() + count, m_size - count);
  secure_wipe(m_buffer.data() + m_size - count, count);
  m_size -= count;
}

std::optional<Key> KeyDecoder::next() {
  while (m_size > 0) {
    const unsigned char b = m_buffer[0];
    if (b == k_esc) {
      // A lone ESC may begin a sequence, so next waits for more bytes or for input_idle.
      if (m_size == 1) return std::nullopt;
      if (m_buffer[1] == '[') {
        // CSI: parameter bytes, intermediate bytes, one final byte.
        std::size_t i = 2;
        while (i < m_size && m_buffer[i] >= 0x30 && m_buffer[i] <= 0x3f) ++i;
        const std::size_t parameters = i - 2;
        while (i < m_size && m_buffer[i] >= 0x20 && m_buffer[i] <= 0x2f) ++i;
        // The sequence is not complete yet; wait for more input.
        if (i == m_size) return std::nullopt;
        const unsigned char final_byte = m_buffer[i];
        if (final_byte < 0x40 || final_byte > 0x7e) {
          consume(i);  // a broken sequence: drop what it had, decode the rest on its own
          continue;
        }
        consume(i + 1);
        // Only a bare sequence such as ESC [ A maps to a key; ESC [ 1 ; 5 A is consumed and
        // dropped.
        if (parameters == 0 && i == 2) {
          if (auto key = csi_key(final_byte)) return key;
        }
        continue;
      }
      if (m_buffer[1] == 'O') {
        if (m_size < 3) return std::nullopt;
        const unsigned char final_byte = m_buffer[2];
        consume(3);
        // Other SS3 finals are consumed and dropped.
        if (final_byte >= 'A' && final_byte <= 'D') return csi_key(final_byte);
        continue;
      }
      // ESC followed by any other byte is Escape, and that next byte is decoded on its own.
      consume(1);
      return Key{KeyKind::Escape};
    }
    if (b == '\r' || b == '\n') {
      consume(1);
      return Key{KeyKind::Enter};
    }
    if (b == 0x7f || b == 0x08) {
      consume(1);
      return Key{KeyKind::Backspace};
    }
    if (b == '\t') {
      consume(1);
      return Key{KeyKind::Tab};
    }
    // Remaining C0 control bytes are dropped.
    if (b < 0x20) {
      consume(1);
      continue;
    }
    const std::string_view queued(reinterpret_cast<const char*>(m_buffer.data()), m_size);
    const Utf8Char c = decode_utf8(queued, 0);
    // A failed decode that ran to the end of the queue from a possible lead byte (0xc2–0xf4) is
    // kept, since its rest may come in the next read.
    if (!c.valid && c.length == m_size && b >= 0xc2 && b <= 0xf4) return std::nullopt;  // split
    consume(c.length);
    // Invalid bytes and C1 control code points are dropped.
    if (!c.valid || (c.code_point >= 0x80 && c.code_point < 0xa0)) continue;
    return Key{KeyKind::Char, c.code_point};
  }
  return std::nullopt;
}

std::optional<Key> KeyDecoder::input_idle() {
  if (auto key = next()) return key;
  // Whatever next left is unfinished, so it is all wiped; only a lone ESC turns into a key.
  const bool lone_escape = m_size == 1 && m_buffer[0] == k_esc;
  consume(m_size);
  if (lone_escape) return Key{KeyKind::Escape};
  return std::nullopt;
}

}  // namespace tessaly::terminal
