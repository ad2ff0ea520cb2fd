#pragma once
// What the archive readers hand decoded bytes to. A reader calls the sink with consecutive
// chunks of an entry's content; an error returned by the sink stops the reader, which returns
// that error unchanged.

#include <cstdint>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace tessaly::archive {

using Sink = std::function<Result<void>(std::string_view chunk)>;

// The error for an entry whose content is larger than the caller allows.
Error size_limit_error(std::string_view entry, std::uint64_t limit);

}  // namespace tessaly::archive
