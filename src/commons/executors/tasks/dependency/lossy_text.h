#pragma once
// UTF-8 checks for bytes that come from outside (tool output, paths, archive names). A private
// stand-in until the support layer's UTF-8 helpers are available.

#include <string>
#include <string_view>

namespace tessaly::lossy_text {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_utf8(std::string_view bytes);

}  // namespace tessaly::lossy_text
