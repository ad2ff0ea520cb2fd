#include "support/shown_name.h"

#include <fmt/format.h>

namespace tessaly {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shown_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t head = limit / 2;
  std::size_t tail = name.size() - limit / 2;
  // A character has at most three continuation bytes; stop there on text that is not UTF-8.
  for (int i = 0; i < 3 && head > 0 && is_continuation(name[head]); ++i) --head;
  for (int i = 0; i < 3 && tail < name.size() && is_continuation(name[tail]); ++i) ++tail;
  return fmt::format("{}[\u2026 {} bytes left out \u2026]{}", name.substr(0, head), tail - head,
                     name.substr(tail));
}

}  // namespace tessaly
