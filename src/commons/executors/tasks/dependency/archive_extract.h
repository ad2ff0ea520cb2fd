#pragma once
// Extracting one tool from a downloaded zip or tar.gz held in memory into a directory. Only
// regular entries count (zip: with a safe name); the first whose final name equals the tool
// name wins, otherwise the first whose final name contains it, written under that final name.
// Nothing else of the archive reaches the disk, no link is created or followed, and a failure
// leaves the directory as it was.

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace tessaly {

// The path's final name (trailing "/" and "." parts do not count) contains `tool_name` as bytes,
// case-sensitively; false when there is no final name, it is "..", or it is not UTF-8.
bool should_extract_file(std::string_view path, std::string_view tool_name);

// "Failed to read file from archive: {reader error}".
Error archive_read_error(const Error& reader_error);

// `dir_fd` is the directory that receives the tool; `cap` bounds the entry's size.
Result<void> extract_from_zip(int dir_fd, std::string_view archive, std::string_view tool_name,
                              std::uint64_t cap);
Result<void> extract_from_tar_gz(int dir_fd, std::string_view archive, std::string_view tool_name,
                                 std::uint64_t cap);

}  // namespace tessaly
