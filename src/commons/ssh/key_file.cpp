#include "commons/ssh/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/error.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly::ssh {

tl::expected<SecretBytes, KeyFileError> read_key_file(const std::filesystem::path& path) {
  using Stage = KeyFileError::Stage;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return tl::unexpected(KeyFileError{Stage::Missing, os_error_text(errno)});
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
    return tl::unexpected(KeyFileError{Stage::Read, os_error_text(errno)});
  }
  if (S_ISDIR(info.st_mode)) {
    return tl::unexpected(KeyFileError{Stage::Read, os_error_text(EISDIR)});
  }
  if (info.st_size > static_cast<off_t>(k_max_key_file_size)) {
    return tl::unexpected(KeyFileError{Stage::TooLarge, "key file too large"});
  }
  // One byte more than the size tells a file that grew since fstat apart.
  SecretBytes text(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return tl::unexpected(KeyFileError{Stage::Read, os_error_text(errno)});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > static_cast<std::size_t>(info.st_size)) {
    return tl::unexpected(KeyFileError{Stage::TooLarge, "key file too large"});
  }
  text.truncate(used);
  if (!is_valid_utf8(text.view())) {
    return tl::unexpected(KeyFileError{Stage::NotUtf8, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace tessaly::ssh
