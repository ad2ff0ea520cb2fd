#pragma once
// Sends the logger's lines to a list of messages (the text after "] ", without the newline) for
// the life of the object, with the filter at info.

#include <string>
#include <string_view>
#include <vector>

#include "support/log.h"

namespace tessaly::test {

// Appends each logged message to `messages`.
inline void capture_log_messages(std::vector<std::string>& messages) {
  log::set_filter("info");
  log::set_sink([&messages](std::string_view line) {
    std::string_view message = line.substr(line.find("] ") + 2);
    if (message.ends_with('\n')) message.remove_suffix(1);
    messages.emplace_back(message);
  });
}

}  // namespace tessaly::test
