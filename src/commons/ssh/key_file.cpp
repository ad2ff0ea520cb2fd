#include "commons/ssh/key_file.h"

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
  auto file = open_regular_file(path, k_max_key_file_size);
  if (!file) {
    if (file.error().os_error() == EFBIG) {
      return tl::unexpected(KeyFileError{Stage::TooLarge, "key file too large"});
    }
    return tl::unexpected(KeyFileError{Stage::Read, file.error().root_cause()});
  }
  // One byte more than the size tells a file that grew since fstat apart.
  const auto size = static_cast<std::size_t>(file->info.st_size);
  SecretBytes text(size + 1);
  auto used = read_into(file->fd.get(), {reinterpret_cast<char*>(text.data()), text.size()}, path);
  if (!used) {
    return tl::unexpected(KeyFileError{Stage::Read, used.error().root_cause()});
  }
  if (*used > size) {
    return tl::unexpected(KeyFileError{Stage::TooLarge, "key file too large"});
  }
  text.truncate(*used);
  if (!is_valid_utf8(text.view())) {
    return tl::unexpected(KeyFileError{Stage::NotUtf8, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace tessaly::ssh
