#pragma once
// Terminal: the prompts' view of a terminal, an input fd and an output fd (standard input and
// standard error in the program, a pseudo-terminal in tests). Creating one never fails; each
// widget calls check() before it draws anything.
//
// A stop request on the token given at creation ends a pending read_key() at once with
// interrupted_error(): the read waits on the input and on a wake descriptor that the request
// signals, never on a timer loop.

#include <memory>
#include <stop_token>
#include <string_view>

#include "platform/terminal/keys.h"
#include "support/result.h"

namespace tessaly::terminal {

struct TerminalSize {
  unsigned columns = 80;
  unsigned rows = 24;
};

// The message of a read ended by a stop request.
inline constexpr std::string_view k_interrupted = "interrupted";

class Terminal {
 public:
  Terminal(int in_fd, int out_fd, std::stop_token stop = {});
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  int in_fd() const { return m_in; }
  int out_fd() const { return m_out; }

  // The output first, then the input:
  //   "not a terminal"
  //   "standard input is not a terminal; use --config <file> to run without the interactive wizard"
  Result<void> check() const;

  // The size now (TIOCGWINSZ); a terminal that reports 0x0 counts as 80x24.
  TerminalSize size() const;

  // Writes all of `text` (one frame is one call).
  Result<void> write(std::string_view text) const;

  // The next key. Errors: "terminal input closed" (end of input), "failed to read from the
  // terminal: {os error}", and k_interrupted after a stop request.
  Result<Key> read_key();

 private:
  struct Wake;

  int m_in;
  int m_out;
  std::stop_token m_stop;
  KeyDecoder m_decoder;
  std::unique_ptr<Wake> m_wake;
};

}  // namespace tessaly::terminal
