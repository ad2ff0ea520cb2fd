#pragma once
// The readable form of a command line for logs: each secret text replaced by "***", then each word
// quoted in shell style when it needs it. For reading only; nothing parses it back.

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/command.h"

namespace tessaly::process {

// Replaces every occurrence of every non-empty secret in `text` by "***".
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

// "'it''s' quoted" style: a word of only [A-Za-z0-9_@%+=:,./-] is left bare, anything else goes
// between single quotes with embedded quotes written '\''.
std::string quote_word(std::string_view word);

// Program and arguments, masked and quoted, separated by blanks.
std::string display_command_line(const Command& command);

}  // namespace tessaly::process
