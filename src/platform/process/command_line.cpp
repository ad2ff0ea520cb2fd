#include "platform/process/command_line.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "support/text.h"

namespace tessaly::process {
namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// Whether `word` holds a control character or bytes that are not UTF-8: what a log line would
// show escaped, and what single quotes would carry only as raw bytes.
bool needs_escapes(std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    const Utf8Char decoded = decode_utf8(word, i);
    if (!decoded.valid || is_control_character(decoded.code_point)) return true;
    i += decoded.length;
  }
  return false;
}

std::string single_quoted(std::string_view word) {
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

std::string ansi_c_quoted(std::string_view word) {
  std::string quoted = "$'";
  for (std::size_t i = 0; i < word.size();) {
    const Utf8Char decoded = decode_utf8(word, i);
    const char32_t c = decoded.code_point;
    if (decoded.valid && !is_control_character(c)) {
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += word.substr(i, decoded.length);
    } else if (decoded.valid && c == '\n') {
      quoted += "\\n";
    } else if (decoded.valid && c == '\t') {
      quoted += "\\t";
    } else if (decoded.valid && c == '\r') {
      quoted += "\\r";
    } else {
      // Always three digits, so that a digit after it cannot be read as part of it.
      for (std::size_t k = 0; k < decoded.length; ++k) {
        fmt::format_to(std::back_inserter(quoted), "\\{:03o}",
                       static_cast<unsigned char>(word[i + k]));
      }
    }
    i += decoded.length;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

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
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) {
    return std::string(word);
  }
  return needs_escapes(word) ? ansi_c_quoted(word) : single_quoted(word);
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
