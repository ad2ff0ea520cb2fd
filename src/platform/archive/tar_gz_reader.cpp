/*
 * Reads a gzip tar entry by entry over a LibArchiveReader. open checks the gzip magic before
 * configuring libarchive. next maps each header to a TarEntry and remembers its path, so that
 * read_data can name the entry in a size-limit error.
 */
#include "platform/archive/tar_gz_reader.h"

#include <archive.h>
#include <archive_entry.h>

namespace tessaly::archive {

Result<TarGzReader> TarGzReader::open(std::string_view bytes) {
  // libarchive would also take an uncompressed tar through its implicit "none" filter.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b) {
    return Error("i/o error: not a gzip stream");
  }
  TRY_ASSIGN(LibArchiveReader reader,
             LibArchiveReader::open(bytes, LibArchiveReader::Format::TarGz), "i/o error");
  return TarGzReader(std::move(reader));
}

Result<std::optional<TarEntry>> TarGzReader::next() {
  struct archive_entry* header = nullptr;
  int status = archive_read_next_header(m_reader.get(), &header);
  if (status == ARCHIVE_EOF) {
    return std::optional<TarEntry>();
  }
  // ARCHIVE_WARN is treated like success, so an entry libarchive warns about is still returned.
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    return Error::format("i/o error: {}", m_reader.error_text());
  }
  TarEntry entry;
  const char* path = archive_entry_pathname(header);
  entry.path = path != nullptr ? path : "";
  entry.size = archive_entry_size(header);
  entry.mtime.tv_sec = archive_entry_mtime(header);
  entry.mtime.tv_nsec = archive_entry_mtime_nsec(header);
  // The hard-link test comes before the file type, so a link entry is reported as HardLink
  // whatever type its header carries.
  if (archive_entry_hardlink(header) != nullptr) {
    entry.kind = TarEntry::Kind::HardLink;
  } else {
    switch (archive_entry_filetype(header)) {
      case AE_IFREG:
        entry.kind = TarEntry::Kind::Regular;
        break;
      case AE_IFDIR:
        entry.kind = TarEntry::Kind::Directory;
        break;
      case AE_IFLNK:
        entry.kind = TarEntry::Kind::SymbolicLink;
        break;
      default:
        entry.kind = TarEntry::Kind::Other;
        break;
    }
  }
  // Kept for read_data, whose limit error names the current entry.
  m_path = entry.path;
  return std::optional<TarEntry>(std::move(entry));
}

Result<void> TarGzReader::read_data(std::uint64_t limit, const Sink& sink) {
  // The callback captures `m_path` and `limit` by reference; it runs only inside copy_data, while
  // both are still alive.
  return m_reader.copy_data(limit, sink, [&] { return size_limit_error(m_path, limit); });
}

}  // namespace tessaly::archive
