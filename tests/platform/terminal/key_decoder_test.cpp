#include "platform/terminal/keys.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly::terminal {
namespace {

std::vector<Key> decode(const std::vector<std::string_view>& chunks) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const auto chunk : chunks) {
    decoder.feed(chunk);
    while (auto key = decoder.next()) keys.push_back(*key);
  }
  while (auto key = decoder.input_idle()) keys.push_back(*key);
  return keys;
}

Key ch(char32_t c) { return {KeyKind::Char, c}; }

TEST(KeyDecoder, DecodesEveryStreamWholeAndSplitAtEveryByte) {
  struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Key up{KeyKind::Up}, down{KeyKind::Down}, right{KeyKind::Right}, left{KeyKind::Left};
  const Key enter{KeyKind::Enter}, backspace{KeyKind::Backspace}, escape{KeyKind::Escape};
  const std::vector<Case> cases = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {up, down, right, left}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {up, down, right, left}},
      {"\x1b[Z\t", {{KeyKind::BackTab}, {KeyKind::Tab}}},
      {"\r\n", {enter, enter}},
      {"\x7f\x08", {backspace, backspace}},
      {"\xc3\xa9", {ch(0xe9)}},
      {"a\xff"
       "b\xc3"
       "c",
       {ch('a'), ch('b'), ch('c')}},           // invalid bytes dropped
      {"\x1b[15~\x1b[3~\x1b[1;5A\x1bOP", {}},  // F5, Delete, Ctrl-Up, F1 swallowed
      {"\x04\x1a\x1c\x03\xc2\x85", {}},        // other C0 and C1 controls dropped
      {"j\tk\r", {ch('j'), {KeyKind::Tab}, ch('k'), enter}},
      {"\x1bx", {escape, ch('x')}},
      {"\x1b", {escape}},
      {"q\x1b", {ch('q'), escape}},
      {"\xe2\x82\xac\xf0\x9f\x94\x91", {ch(0x20ac), ch(0x1f511)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode({c.bytes}), c.keys) << "whole: " << ::testing::PrintToString(c.bytes);
    for (std::size_t split = 1; split < c.bytes.size(); ++split) {
      EXPECT_EQ(decode({c.bytes.substr(0, split), c.bytes.substr(split)}), c.keys)
          << ::testing::PrintToString(c.bytes) << " split at " << split;
    }
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASplitSequenceUntilInputIsIdle) {
  KeyDecoder decoder;
  decoder.feed("\x1b[");
  EXPECT_FALSE(decoder.next());
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.input_idle());  // an unfinished sequence is dropped, not typed
  EXPECT_FALSE(decoder.pending());
  decoder.feed("[A");
  EXPECT_EQ(decoder.next(), ch('['));
  EXPECT_EQ(decoder.next(), ch('A'));
}

}  // namespace
}  // namespace tessaly::terminal
