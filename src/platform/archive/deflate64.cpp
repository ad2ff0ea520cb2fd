/*
 * Decodes a raw Deflate64 stream block by block and streams the output to a sink. BitReader serves
 * bits least significant first and pads zeros past the input, so reads never fail mid-symbol;
 * callers check past_end once per step instead. Huffman turns code lengths into a single lookup
 * table. Inflater runs the block loop and keeps decoded bytes in m_out. Once m_out grows past a
 * threshold, everything but the last 64 KiB is handed to the sink, and that kept tail serves later
 * back-references. A byte count checked against `limit` before each write stops runaway output.
 */
#include "platform/archive/deflate64.h"

#include <array>
#include <cstring>
#include <vector>

namespace tessaly::archive {
namespace {

// The window has to cover the longest distance, 49153 + 2^14 − 1 = 65536, which is exactly 64 KiB.
constexpr std::size_t k_window = 64 * 1024;
// Output is flushed to the sink once this much is buffered beyond the window.
constexpr std::size_t k_flush_at = 4 * k_window;
constexpr int k_max_bits = 15;

// Base and extra bits of length symbols 257..285; 285 differs from Deflate.
constexpr std::array<std::uint16_t, 29> k_length_base = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// The last entry, 16 extra bits on base 3, lets symbol 285 encode lengths 3 through 65538.
constexpr std::array<std::uint8_t, 29> k_length_extra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 exist only in Deflate64.
constexpr std::array<std::uint32_t, 32> k_dist_base = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> k_dist_extra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                       4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                       10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> k_code_length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

Error bad(std::string_view what) { return Error::format("invalid Deflate64 data: {}", what); }

class BitReader {
 public:
  explicit BitReader(std::string_view input) : m_input(input) {}

  // Returns the next `count` (<= 32) bits, least significant first; reading past the end of
  // input sets the overrun flag (the caller checks it once per symbol).
  std::uint32_t peek(int count) {
    refill(count);
    // `count` is at most 32 and refill tops the buffer up by whole bytes, so it holds at most 39
    // bits and the 64-bit shift cannot overflow.
    return static_cast<std::uint32_t>(m_buffer & ((std::uint64_t{1} << count) - 1));
  }
  void consume(int count) {
    m_buffer >>= count;
    m_count -= count;
  }
  std::uint32_t take(int count) {
    if (count == 0) {
      return 0;
    }
    std::uint32_t value = peek(count);
    consume(count);
    return value;
  }
  // The buffer fills in whole bytes and drains from its low end, so `m_count % 8` is exactly the
  // unread rest of the current byte.
  void align_to_byte() { consume(m_count % 8); }
  // True once more bits were consumed than the input holds.
  bool past_end() const { return m_count < static_cast<int>(m_padding); }
  // Copies `size` whole bytes after byte alignment; false on early end.
  bool take_bytes(std::size_t size, std::string& out) {
    if (past_end()) {
      return false;
    }
    // Whole bytes still held in the bit buffer come first; the remaining bytes are then copied
    // straight from the input at `m_pos`.
    while (m_count - static_cast<int>(m_padding) >= 8 && size > 0) {
      out.push_back(static_cast<char>(take(8)));
      --size;
    }
    if (m_pos + size > m_input.size()) {
      return false;
    }
    out.append(m_input.substr(m_pos, size));
    m_pos += size;
    return true;
  }

 private:
  void refill(int count) {
    while (m_count < count) {
      std::uint64_t byte = 0;
      if (m_pos < m_input.size()) {
        byte = static_cast<unsigned char>(m_input[m_pos++]);
      } else {
        m_padding += 8;
      }
      m_buffer |= byte << m_count;
      m_count += 8;
    }
  }

  std::string_view m_input;
  std::size_t m_pos = 0;
  std::uint64_t m_buffer = 0;
  int m_count = 0;
  // Zero bits appended past the end of input so that a peek never reads outside it.
  std::size_t m_padding = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits. Each entry
// holds the symbol and the code length; length 0 marks a bit pattern no code uses.
class Huffman {
 public:
  Result<void> build(const std::uint8_t* lengths, std::size_t count) {
    std::array<std::uint16_t, k_max_bits + 1> per_length{};
    for (std::size_t i = 0; i < count; ++i) {
      // Indexing by a length assumes every length is at most 15; those built here come from 3-bit
      // fields, repeat codes or fixed values.
      ++per_length[lengths[i]];
    }
    // Unused symbols have length 0, so they take no code space.
    per_length[0] = 0;
    int left = 1;
    m_bits = 0;
    for (int len = 1; len <= k_max_bits; ++len) {
      // `left` counts the code patterns still free at each length; going negative means more codes
      // than patterns. An incomplete code is accepted, and its unused patterns stay empty table
      // entries.
      left = left * 2 - per_length[len];
      if (left < 0) {
        return bad("over-subscribed Huffman code");
      }
      if (per_length[len] != 0) {
        m_bits = len;
      }
    }
    if (m_bits == 0) {
      m_bits = 1;  // no codes at all: every lookup misses
    }
    m_table.assign(std::size_t{1} << m_bits, 0);
    std::array<std::uint32_t, k_max_bits + 2> next_code{};
    std::uint32_t code = 0;
    for (int len = 1; len <= k_max_bits; ++len) {
      // This is the canonical assignment: each length starts right after the last code of the
      // shorter lengths, shifted one bit. For example, lengths {2, 1, 3, 3} give codes 10, 0, 110
      // and 111.
      code = (code + per_length[len - 1]) << 1;
      next_code[len] = code;
    }
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
      int len = lengths[symbol];
      if (len == 0) {
        continue;
      }
      // Codes are defined most significant bit first, but the input delivers bits least
      // significant first, so each code is reversed before use.
      std::uint32_t reversed = reverse(next_code[len]++, len);
      std::uint32_t entry = (static_cast<std::uint32_t>(symbol) << 8) | static_cast<unsigned>(len);
      // Every table index whose low `len` bits equal the reversed code gets the entry. With m_bits
      // 3, a 2-bit code reversed to 2 fills indices 2 and 6.
      for (std::uint32_t i = reversed; i < m_table.size(); i += std::uint32_t{1} << len) {
        m_table[i] = entry;
      }
    }
    return ok();
  }

  // The next symbol, or -1 for a pattern outside the code.
  int decode(BitReader& in) const {
    // The peek may run into padding near the end; only `len` bits are consumed, so a short final
    // code still decodes without tripping past_end.
    std::uint32_t entry = m_table[in.peek(m_bits)];
    int len = static_cast<int>(entry & 0xff);
    if (len == 0) {
      return -1;
    }
    in.consume(len);
    return static_cast<int>(entry >> 8);
  }

 private:
  static std::uint32_t reverse(std::uint32_t code, int len) {
    std::uint32_t out = 0;
    for (int i = 0; i < len; ++i) {
      out = (out << 1) | ((code >> i) & 1);
    }
    return out;
  }

  std::vector<std::uint32_t> m_table;
  int m_bits = 1;
};

class Inflater {
 public:
  Inflater(std::string_view input, std::uint64_t limit, const Sink& sink,
           const std::function<Error()>& on_limit)
      : m_in(input), m_limit(limit), m_sink(sink), m_on_limit(on_limit) {
    // The reservation lets copy check capacity and flush before a back-reference could outgrow the
    // buffer.
    m_out.reserve(k_flush_at + k_window);
  }

  Result<void> run() {
    bool last = false;
    while (!last) {
      // The one-bit final-block flag and the two-bit type are read before the single end-of-data
      // check.
      last = m_in.take(1) == 1;
      std::uint32_t type = m_in.take(2);
      if (m_in.past_end()) {
        return bad("unexpected end of data");
      }
      switch (type) {
        case 0:
          TRY(stored());
          break;
        case 1:
          TRY(fixed());
          break;
        case 2:
          TRY(dynamic());
          break;
        default:
          return bad("reserved block type");
      }
    }
    // After the final block, everything left, window included, goes to the sink.
    return flush(0);
  }

 private:
  Result<void> stored() {
    // A stored block starts at the next byte boundary; its two 16-bit lengths then come from that
    // boundary.
    m_in.align_to_byte();
    std::uint32_t len = m_in.take(16);
    std::uint32_t nlen = m_in.take(16);
    if (m_in.past_end()) {
      return bad("unexpected end of data");
    }
    // For example, a len of 0x0005 needs an nlen of 0xfffa.
    if ((len ^ 0xffffu) != nlen) {
      return bad("stored block length does not match its complement");
    }
    std::string bytes;
    if (!m_in.take_bytes(len, bytes)) {
      return bad("unexpected end of data");
    }
    for (char c : bytes) {
      // Each byte goes through put, so the limit and the flush threshold apply to stored data as
      // well.
      TRY(put(static_cast<std::uint8_t>(c)));
    }
    return ok();
  }

  Result<void> fixed() {
    std::array<std::uint8_t, 288 + 32> lengths{};
    std::memset(lengths.data(), 8, 144);
    std::memset(lengths.data() + 144, 9, 112);
    std::memset(lengths.data() + 256, 7, 24);
    std::memset(lengths.data() + 280, 8, 8);
    // The fixed distance code gives all 32 symbols length 5, so Deflate64's codes 30 and 31 are
    // usable here.
    std::memset(lengths.data() + 288, 5, 32);
    TRY(m_lit.build(lengths.data(), 288));
    TRY(m_dist.build(lengths.data() + 288, 32));
    return codes();
  }

  Result<void> dynamic() {
    std::uint32_t hlit = m_in.take(5) + 257;
    std::uint32_t hdist = m_in.take(5) + 1;
    std::uint32_t hclen = m_in.take(4) + 4;
    // `hdist` can reach 32 from its 5-bit field, and that is accepted, since distance codes 30 and
    // 31 are valid in Deflate64.
    if (hlit > 286) {
      return bad("too many length/literal codes");
    }
    std::array<std::uint8_t, 19> cl_lengths{};
    for (std::uint32_t i = 0; i < hclen; ++i) {
      // Code-length lengths come in the fixed order of k_code_length_order; entries not sent stay
      // 0.
      cl_lengths[k_code_length_order[i]] = static_cast<std::uint8_t>(m_in.take(3));
    }
    Huffman cl;
    TRY(cl.build(cl_lengths.data(), cl_lengths.size()));
    std::array<std::uint8_t, 286 + 32> lengths{};
    std::uint32_t index = 0;
    while (index < hlit + hdist) {
      int symbol = cl.decode(m_in);
      if (m_in.past_end()) {
        return bad("unexpected end of data");
      }
      if (symbol < 0) {
        return bad("invalid code-length code");
      }
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      // Symbol 16 repeats the previous length 3 to 6 times. Symbols 17 and 18 keep `value` at 0
      // and write 3 to 10 and 11 to 138 zeros.
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (symbol == 16) {
        if (index == 0) {
          return bad("repeat with no previous length");
        }
        value = lengths[index - 1];
        repeat = 3 + m_in.take(2);
      } else if (symbol == 17) {
        repeat = 3 + m_in.take(3);
      } else {
        repeat = 11 + m_in.take(7);
      }
      // A repeat may cross from the literal lengths into the distance lengths, but must not pass
      // their combined count.
      if (index + repeat > hlit + hdist) {
        return bad("code lengths run past their count");
      }
      std::memset(lengths.data() + index, value, repeat);
      index += repeat;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) {
      return bad("no end-of-block code");
    }
    TRY(m_lit.build(lengths.data(), hlit));
    TRY(m_dist.build(lengths.data() + hlit, hdist));
    return codes();
  }

  Result<void> codes() {
    for (;;) {
      int symbol = m_lit.decode(m_in);
      if (m_in.past_end()) {
        return bad("unexpected end of data");
      }
      if (symbol < 0) {
        return bad("invalid literal/length code");
      }
      if (symbol < 256) {
        TRY(put(static_cast<std::uint8_t>(symbol)));
        continue;
      }
      if (symbol == 256) {
        return ok();
      }
      symbol -= 257;
      // Fixed codes define symbols 286 and 287, but they carry no length, so they are refused
      // here.
      if (symbol >= 29) {
        return bad("invalid length symbol");
      }
      std::uint32_t length = k_length_base[symbol] + m_in.take(k_length_extra[symbol]);
      int dist_symbol = m_dist.decode(m_in);
      if (dist_symbol < 0) {
        return bad("invalid distance code");
      }
      std::uint32_t distance = k_dist_base[dist_symbol] + m_in.take(k_dist_extra[dist_symbol]);
      if (m_in.past_end()) {
        return bad("unexpected end of data");
      }
      // `m_total` counts all output so far, and the kept window is never shorter than min(m_total,
      // 64 KiB). A distance that passes this check therefore always lands inside m_out.
      if (distance > m_total) {
        return bad("distance beyond the start of the output");
      }
      TRY(copy(distance, length));
    }
  }

  Result<void> put(std::uint8_t byte) {
    // The check comes before the write, so at most `limit` bytes are ever produced.
    if (m_total >= m_limit) {
      return m_on_limit();
    }
    m_out.push_back(byte);
    ++m_total;
    if (m_out.size() >= k_flush_at + k_window) {
      return flush(k_window);
    }
    return ok();
  }

  Result<void> copy(std::uint32_t distance, std::uint32_t length) {
    if (m_total + length > m_limit) {
      return m_on_limit();
    }
    // The longest copy, 65538 bytes, always fits after a flush down to the 64 KiB window, given
    // the reserved 320 KiB.
    if (m_out.size() + length > m_out.capacity()) {
      TRY(flush(k_window));
    }
    std::size_t from = m_out.size() - distance;
    // Copying one byte at a time lets a copy overlap its own output: distance 1 with length 5
    // repeats the last byte five times.
    for (std::uint32_t i = 0; i < length; ++i) {
      m_out.push_back(m_out[from + i]);
    }
    m_total += length;
    return ok();
  }

  // Hands all but the last `keep` bytes to the sink and keeps those as the window.
  Result<void> flush(std::size_t keep) {
    if (m_out.size() <= keep) {
      return ok();
    }
    std::size_t emit = m_out.size() - keep;
    // A sink error returns before the buffer is trimmed, and it stops decoding unchanged.
    TRY(m_sink(std::string_view(reinterpret_cast<const char*>(m_out.data()), emit)));
    std::memmove(m_out.data(), m_out.data() + emit, keep);
    m_out.resize(keep);
    return ok();
  }

  BitReader m_in;
  std::uint64_t m_limit;
  // The sink and the limit callback are held by reference, so the Inflater must not outlive the
  // arguments given to inflate64.
  const Sink& m_sink;
  const std::function<Error()>& m_on_limit;
  std::vector<std::uint8_t> m_out;
  std::uint64_t m_total = 0;
  Huffman m_lit;
  Huffman m_dist;
};

}  // namespace

Result<void> inflate64(std::string_view input, std::uint64_t limit, const Sink& sink,
                       const std::function<Error()>& on_limit) {
  Inflater inflater(input, limit, sink, on_limit);
  return inflater.run();
}

}  // namespace tessaly::archive
