#pragma once
// A zip reader over bytes held in memory: our own central-directory walk (ZIP64 included) and
// per-entry decoding. Stored entries are copied, Deflate64 goes through our own inflater, and
// Deflate, bzip2, LZMA, Zstandard, XZ and PPMd through libarchive's streaming zip reader opened
// at the entry's local header. Every entry's output is checked against the stored CRC-32.
//
// Error texts follow four forms: "invalid Zip archive: …", "unsupported Zip archive: …",
// "compression method not supported: {n}" and "i/o error: …"; a CRC-32 difference is
// "Invalid checksum".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/sink.h"

namespace tessaly::archive {

struct ZipEntry {
  std::string name;  // the stored name, bytes as found
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  // A plain file: not a directory (trailing "/" or DOS attribute 0x10) and, for entries made
  // on Unix, no file type other than a regular file (symbolic links are stored as files whose
  // content is the link target).
  bool is_regular() const;
  // The name made safe to use below a directory (see zip_safe_name).
  std::optional<std::string> safe_name() const;
};

// The stored name as a relative path of "/"-separated parts: "/" and "\" separate, "." parts
// drop, ".." drops the part before it. None for a NUL byte, a leading separator (which also
// covers "\\server\share"), a drive letter followed by ":", a ".." with nothing to drop, or no
// part left at all.
std::optional<std::string> zip_safe_name(std::string_view stored);

class ZipArchive {
 public:
  // Reads the end-of-central-directory record (and the ZIP64 ones) and the central directory.
  // The bytes must outlive the archive. Fails for a damaged directory, or several disks.
  static Result<ZipArchive> open(std::string_view bytes);

  const std::vector<ZipEntry>& entries() const { return m_entries; }

  // Checks that entry `index` can be read: its local header agrees with the directory, it is
  // not encrypted and its method is one we decode.
  Result<void> open_entry(std::size_t index) const;

  // Decodes entry `index` (after open_entry) into `sink`. An entry recorded as larger than
  // `limit`, or whose output passes `limit`, fails with size_limit_error(name, limit) before
  // more than `limit` bytes reach the sink.
  Result<void> read_entry(std::size_t index, std::uint64_t limit, const Sink& sink) const;

 private:
  ZipArchive(std::string_view bytes, std::vector<ZipEntry> entries)
      : m_bytes(bytes), m_entries(std::move(entries)) {}

  Result<std::string_view> local_data(const ZipEntry& entry) const;

  std::string_view m_bytes;
  std::vector<ZipEntry> m_entries;
};

}  // namespace tessaly::archive
