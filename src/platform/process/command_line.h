#pragma once
// The readable form of a command line for logs: each secret text replaced by "***", then each word
// quoted in shell style when it needs it, so that a shell reads each word back as the same bytes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/command.h"

namespace tessaly::process {

// Replaces every occurrence of every non-empty secret in `text` by "***".
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

// One shell word that a shell reads back as exactly `word`'s bytes, with nothing in it that a log
// line escapes (see support/shown_name.h):
// - a word of only [A-Za-z0-9_@%+=:,./-] is left bare;
// - a word with a control character (C0 with the tab, DEL, C1) or bytes that are not UTF-8 is
//   written in ANSI-C quotes, $'…', which bash, zsh and ksh read (dash does not): a line feed,
//   tab and carriage return as \n, \t and \r, a backslash and a quote as \\ and \', every other
//   such byte as a three-digit octal escape \NNN, the rest (printable UTF-8) as it is;
// - anything else goes between single quotes with embedded quotes written '\'', which every
//   POSIX shell reads.
// A NUL byte, which no argument or path can hold, would end the word in bash ($'\000').
std::string quote_word(std::string_view word);

// Program and arguments, masked and quoted, separated by blanks.
std::string display_command_line(const Command& command);

}  // namespace tessaly::process
