#pragma once
// Reading a private key file: "~" expansion and a whole-file read into wiped memory.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commons/ssh/secret_bytes.h"

namespace tessaly::ssh {

inline constexpr std::size_t k_max_key_file_size = 1024 * 1024;

struct KeyFileError {
  enum class Stage {
    Missing,   // the path cannot be examined (no such file, a directory on the way not searchable)
    Read,      // opening or reading failed (a directory, no permission, …)
    TooLarge,  // over 1 MiB
    NotUtf8,   // the bytes are not UTF-8 text
  };
  Stage stage;
  std::string message;
};

// Reads the whole file into a buffer sized from fstat (no growing copies); the text must be
// UTF-8. The file is opened without blocking and must be a regular file (a FIFO or a device is
// a Read failure). The buffer is wiped when released.
tl::expected<SecretBytes, KeyFileError> read_key_file(const std::filesystem::path& path);

}  // namespace tessaly::ssh
