#pragma once
// A gzip-compressed tar reader over bytes held in memory, on libarchive with only the gzip filter
// and the tar format (GNU long names and pax paths included). Entries come in stream order;
// nothing is ever written by the reader itself.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/libarchive_stream.h"

namespace tessaly::archive {

struct TarEntry {
  enum class Kind { Regular, Directory, SymbolicLink, HardLink, Other };
  std::string path;  // as stored
  Kind kind = Kind::Other;
  std::int64_t size = 0;
  std::timespec mtime{};
};

class TarGzReader {
 public:
  // Fails for bytes that do not start with the gzip magic (a plain tar is refused too).
  static Result<TarGzReader> open(std::string_view bytes);

  // The next entry, or none at the end of the archive; the previous entry's data is skipped.
  // A damaged or truncated stream fails with "i/o error: {libarchive text}".
  Result<std::optional<TarEntry>> next();

  // Copies the current entry's data into `sink`; more than `limit` bytes fails with
  // size_limit_error(path, limit).
  Result<void> read_data(std::uint64_t limit, const Sink& sink);

 private:
  explicit TarGzReader(LibArchiveReader reader) : m_reader(std::move(reader)) {}
  LibArchiveReader m_reader;
  std::string m_path;
};

}  // namespace tessaly::archive
