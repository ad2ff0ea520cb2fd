#include "platform/process/command_line.h"

#include <string.h>

#include <fmt/format.h>

namespace tessaly::process {

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string result(text);
  for (const auto& secret : secrets) {
    if (secret.empty()) {
      continue;
    }
    std::size_t position = 0;
    while ((position = result.find(secret, position)) != std::string::npos) {
      result.replace(position, secret.size(), "***");
      position += 3;
    }
  }
  return result;
}

std::string quote_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  bool bare = !word.empty();
  for (char c : word) {
    bare = bare && plain(c);
  }
  if (bare) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string display_command_line(const Command& command) {
  // Masking comes first so that quoting cannot split a secret and let part of it through.
  std::string line = quote_word(mask_secrets(command.program, command.secrets));
  for (const auto& arg : command.args) {
    line += ' ';
    line += quote_word(mask_secrets(arg, command.secrets));
  }
  return line;
}

std::string Outcome::status_text() const {
  if (exit_code) {
    return fmt::format("exit status {}", *exit_code);
  }
  if (signal) {
    const char* name = sigabbrev_np(*signal);
    return name ? fmt::format("signal {} (SIG{})", *signal, name)
                : fmt::format("signal {}", *signal);
  }
  return "no exit status";
}

}  // namespace tessaly::process
