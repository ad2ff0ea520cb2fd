#pragma once
// A decoder for Deflate64 ("enhanced deflate", zip method 9): RFC 1951 Deflate with a 64 KiB
// window, length symbol 285 meaning 3 + 16 extra bits, and distance codes 30 and 31 (32769 and
// 49153, 14 extra bits each). Used only for method 9; method 8 goes through libarchive.

#include <cstdint>
#include <string_view>

#include "platform/archive/sink.h"

namespace tessaly::archive {

// Decodes the raw Deflate64 stream `input` (no header) and hands the output to `sink` in chunks.
// Fails with "invalid Deflate64 data: …" for a malformed stream (over-subscribed code, bad
// stored length, distance beyond the output, …), on early end of input, and with the error of
// `on_limit` as soon as the output would pass `limit` bytes.
Result<void> inflate64(std::string_view input, std::uint64_t limit, const Sink& sink,
                       const std::function<Error()>& on_limit);

}  // namespace tessaly::archive
