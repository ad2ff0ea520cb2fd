/*
 * Parses a zip archive held in memory. It finds the end-of-central-directory record near the tail,
 * follows a ZIP64 locator when one sits just before that record, and walks the central directory
 * into ZipEntry values. ZipArchive::open runs these steps in that order and keeps only the entries
 * and a view of the bytes, so the bytes must outlive it. Reading an entry goes through local_data
 * to skip the local header. Stored data is then copied, method 9 is inflated here, and every other
 * method is handed to libarchive, while CheckedSink tallies CRC-32 and length for comparison with
 * the directory.
 */
#include "platform/archive/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>

#include "platform/archive/deflate64.h"
#include "platform/archive/libarchive_stream.h"

namespace tessaly::archive {
namespace {

// Signatures and fixed record sizes come from the zip format; the k_saturated values mark 32- and
// 16-bit fields whose real value is held in the ZIP64 extra field.
constexpr std::uint32_t k_eocd_signature = 0x06054b50;
constexpr std::uint32_t k_zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t k_zip64_eocd_signature = 0x06064b50;
constexpr std::uint32_t k_central_signature = 0x02014b50;
constexpr std::uint32_t k_local_signature = 0x04034b50;
constexpr std::size_t k_eocd_size = 22;
constexpr std::size_t k_zip64_locator_size = 20;
constexpr std::size_t k_zip64_eocd_size = 56;
constexpr std::size_t k_central_size = 46;
constexpr std::size_t k_local_size = 30;
constexpr std::uint32_t k_saturated32 = 0xffffffff;
constexpr std::uint16_t k_saturated16 = 0xffff;

Error invalid(std::string_view what) { return Error::format("invalid Zip archive: {}", what); }
Error unsupported(std::string_view what) {
  return Error::format("unsupported Zip archive: {}", what);
}

// Little-endian reads at an offset the caller has bounds-checked.
std::uint64_t read_le(std::string_view bytes, std::size_t at, int size) {
  // Bytes are folded from the most significant end: for size 2 and bytes 0x34 0x12 the loop takes
  // 0x12 first and then 0x34, giving 0x1234.
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(read_le(b, at, 2));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_le(b, at, 4));
}
std::uint64_t u64(std::string_view b, std::size_t at) { return read_le(b, at, 8); }

// Compares size with the room left after at instead of computing at + size, so a huge offset read
// from the archive cannot wrap around and pass.
bool fits(std::string_view bytes, std::uint64_t at, std::uint64_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Scans backwards from the end because the record is followed by a comment of up to 0xffff bytes;
// the first candidate found is the one nearest the end.
Result<std::size_t> find_eocd(std::string_view bytes) {
  if (bytes.size() < k_eocd_size) {
    return invalid("could not find central directory end");
  }
  // The search goes back no further than the largest comment allows: for a 100000-byte archive
  // lowest is 100000 - 22 - 65535 = 34443, and for anything up to 65557 bytes it is 0.
  std::size_t lowest =
      bytes.size() > k_eocd_size + 0xffff ? bytes.size() - k_eocd_size - 0xffff : 0;
  // The first position tested is size - 22, the last offset where a whole record fits; a candidate
  // is accepted only if the comment length stored at +20 still fits inside the bytes.
  for (std::size_t pos = bytes.size() - k_eocd_size + 1; pos-- > lowest;) {
    if (u32(bytes, pos) == k_eocd_signature &&
        pos + k_eocd_size + u16(bytes, pos + 20) <= bytes.size()) {
      return pos;
    }
  }
  return invalid("could not find central directory end");
}

// Returns the directory's entry count, size and offset. They come from the ZIP64 end record when a
// locator precedes the classic record, and from the classic 16- and 32-bit fields otherwise.
Result<Directory> read_directory_end(std::string_view bytes) {
  TRY_ASSIGN(std::size_t eocd, find_eocd(bytes));
  std::uint16_t disk = u16(bytes, eocd + 4);
  std::uint16_t directory_disk = u16(bytes, eocd + 6);
  Directory dir{u16(bytes, eocd + 10), u32(bytes, eocd + 12), u32(bytes, eocd + 16)};
  // end is where the record after the directory starts; the directory has to finish at or before
  // it.
  std::uint64_t end = eocd;

  // A ZIP64 locator is recognised only when it lies immediately before the classic record.
  if (eocd >= k_zip64_locator_size &&
      u32(bytes, eocd - k_zip64_locator_size) == k_zip64_locator_signature) {
    std::size_t locator = eocd - k_zip64_locator_size;
    std::uint64_t eocd64 = u64(bytes, locator + 8);
    // Accepted only when the ZIP64 end record is on disk 0 and the total disk count is at most 1.
    if (u32(bytes, locator + 4) != 0 || u32(bytes, locator + 16) > 1) {
      return unsupported("archives spanning several disks are not supported");
    }
    // The ZIP64 end record must fit, must start no later than its locator and must carry its
    // signature before any of its fields are read.
    if (!fits(bytes, eocd64, k_zip64_eocd_size) || eocd64 > locator ||
        u32(bytes, eocd64) != k_zip64_eocd_signature) {
      return invalid("bad ZIP64 end of central directory record");
    }
    if (u32(bytes, eocd64 + 16) != 0 || u32(bytes, eocd64 + 20) != 0) {
      return unsupported("archives spanning several disks are not supported");
    }
    dir = Directory{u64(bytes, eocd64 + 32), u64(bytes, eocd64 + 40), u64(bytes, eocd64 + 48)};
    end = eocd64;
  } else if (disk != 0 || directory_disk != 0) {
    return unsupported("archives spanning several disks are not supported");
  }
  // The offset is checked first so that end - dir.offset cannot wrap; a directory of size 0 at
  // offset end passes.
  if (dir.offset > end || dir.size > end - dir.offset) {
    return invalid("central directory lies outside the archive");
  }
  return dir;
}

// Replaces the saturated size and offset fields from the ZIP64 extra field, which holds only
// the saturated ones, in the order uncompressed size, compressed size, offset.
Result<void> apply_zip64_extra(std::string_view extra, ZipEntry& entry, std::uint16_t& disk) {
  // Walks the extra field as (id, size, data) blocks and stops at the first block with id 0x0001;
  // blocks with any other id are skipped by their size.
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    std::uint16_t id = u16(extra, pos);
    std::uint16_t size = u16(extra, pos + 2);
    pos += 4;
    if (pos + size > extra.size()) {
      return invalid("extra field runs past its entry");
    }
    if (id == 0x0001) {
      std::string_view field = extra.substr(pos, size);
      std::size_t at = 0;
      // Only fields still equal to 0xffffffff consume 8 bytes. If the uncompressed size and the
      // offset are saturated but the compressed size is not, they are read from bytes 0-7 and
      // 8-15.
      for (std::uint64_t* value :
           {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
        if (*value != k_saturated32) {
          continue;
        }
        if (at + 8 > field.size()) {
          return invalid("ZIP64 extra field is too short");
        }
        *value = u64(field, at);
        at += 8;
      }
      if (disk == k_saturated16) {
        if (at + 4 > field.size()) {
          return invalid("ZIP64 extra field is too short");
        }
        // A nonzero disk number is clamped to 1 before narrowing, so a value such as 65536 cannot
        // become 0 and slip past the caller's disk check.
        disk = static_cast<std::uint16_t>(std::min<std::uint32_t>(u32(field, at), 1));
      }
      return ok();
    }
    pos += size;
  }
  return ok();
}

Result<std::vector<ZipEntry>> read_central_directory(std::string_view bytes, const Directory& dir) {
  std::string_view central = bytes.substr(dir.offset, dir.size);
  std::vector<ZipEntry> entries;
  // Capped at the number of 46-byte records the directory could hold, so a large recorded count
  // does not reserve more than could ever be filled.
  entries.reserve(std::min<std::uint64_t>(dir.entries, central.size() / k_central_size));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    if (!fits(central, pos, k_central_size) || u32(central, pos) != k_central_signature) {
      return invalid("bad central directory entry");
    }
    ZipEntry entry;
    entry.version_made_by = u16(central, pos + 4);
    entry.flags = u16(central, pos + 8);
    entry.method = u16(central, pos + 10);
    entry.crc32 = u32(central, pos + 16);
    entry.compressed_size = u32(central, pos + 20);
    entry.uncompressed_size = u32(central, pos + 24);
    std::size_t name_size = u16(central, pos + 28);
    std::size_t extra_size = u16(central, pos + 30);
    std::size_t comment_size = u16(central, pos + 32);
    std::uint16_t disk = u16(central, pos + 34);
    entry.external_attributes = u32(central, pos + 38);
    entry.local_header_offset = u32(central, pos + 42);
    std::size_t variable = name_size + extra_size + comment_size;
    // The three variable lengths are checked against the directory slice, not against the whole
    // archive.
    if (!fits(central, pos + k_central_size, variable)) {
      return invalid("central directory entry runs past the directory");
    }
    entry.name = std::string(central.substr(pos + k_central_size, name_size));
    // Sizes and offset were read as 32 bits above; only the saturated ones are replaced here, so
    // the entry is complete only after this call.
    TRY(apply_zip64_extra(central.substr(pos + k_central_size + name_size, extra_size), entry,
                          disk));
    // disk is tested only after the extra field because a saturated 0xffff is replaced there.
    if (disk != 0) {
      return unsupported("archives spanning several disks are not supported");
    }
    entries.push_back(std::move(entry));
    pos += k_central_size + variable;
  }
  return entries;
}

// The method numbers read_entry can decode: 0 and 9 are handled in this file and the others by
// libarchive's streaming reader.
bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case 0:
    case 8:
    case 9:
    case 12:
    case 14:
    case 93:
    case 95:
    case 98:
      return true;
    default:
      return false;
  }
}

// Passes chunks on while computing their CRC-32 and count.
struct CheckedSink {
  const Sink& next;
  // crc32 with a null buffer returns zlib's starting value, and each chunk extends it, so after
  // the last chunk crc is the CRC-32 of everything passed on.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::uint64_t size = 0;

  Result<void> operator()(std::string_view chunk) {
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
    size += chunk.size();
    // The totals are updated before the downstream sink runs, so they include a chunk even when
    // next fails.
    return next(chunk);
  }
};

}  // namespace

// Splits on both "/" and "\", folds "." and ".." as it goes, and joins what remains with "/". For
// example, "a/./b/../c" gives "a/c" and "dir/" gives "dir", while "../x" and "a/../.." give none.
std::optional<std::string> zip_safe_name(std::string_view stored) {
  if (stored.empty() || stored.find('\0') != std::string_view::npos || stored[0] == '/' ||
      stored[0] == '\\') {
    return std::nullopt;
  }
  // Rejects a drive prefix such as "C:" or "c:x" at the start of the name.
  if (stored.size() >= 2 && stored[1] == ':' &&
      ((stored[0] >= 'a' && stored[0] <= 'z') || (stored[0] >= 'A' && stored[0] <= 'Z'))) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= lets the loop take the part after the final separator; when end reaches the size,
  // start becomes size + 1 and the loop stops, and the empty part after a trailing separator is
  // dropped.
  while (start <= stored.size()) {
    std::size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = stored.size();
    }
    std::string_view part = stored.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) {
        return std::nullopt;
      }
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) {
    return std::nullopt;
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) {
      out += '/';
    }
    out += part;
  }
  return out;
}

// Checks, in order, a trailing "/", the DOS directory bit and, for Unix-made entries, the file
// type in the upper 16 bits of the attributes. There 0170000 masks the type, 0100000 is a regular
// file and 0 means no type was recorded.
bool ZipEntry::is_regular() const {
  if (!name.empty() && name.back() == '/') {
    return false;
  }
  if ((external_attributes & 0x10) != 0) {
    return false;
  }
  if ((version_made_by >> 8) == 3) {
    std::uint32_t type = (external_attributes >> 16) & 0170000;
    return type == 0 || type == 0100000;
  }
  return true;
}

std::optional<std::string> ZipEntry::safe_name() const { return zip_safe_name(name); }

// The directory end must be read first because the central directory is sliced from the offset and
// size it yields.
Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  TRY_ASSIGN(Directory dir, read_directory_end(bytes));
  TRY_ASSIGN(std::vector<ZipEntry> entries, read_central_directory(bytes, dir));
  return ZipArchive(bytes, std::move(entries));
}

// Returns everything from the start of the entry's data to the end of the archive and leaves the
// data length to the caller. The data start uses the local header's own name and extra lengths at
// +26 and +28, not the directory's.
Result<std::string_view> ZipArchive::local_data(const ZipEntry& entry) const {
  std::uint64_t at = entry.local_header_offset;
  if (!fits(m_bytes, at, k_local_size) || u32(m_bytes, at) != k_local_signature) {
    return invalid("bad local file header");
  }
  std::uint64_t data = at + k_local_size + u16(m_bytes, at + 26) + u16(m_bytes, at + 28);
  if (data > m_bytes.size()) {
    return invalid("local file header runs past the archive");
  }
  return m_bytes.substr(data);
}

Result<void> ZipArchive::open_entry(std::size_t index) const {
  const ZipEntry& entry = m_entries.at(index);
  // local_data confirms that the 30-byte local header fits before the method at +8 is read from
  // it.
  TRY(local_data(entry));
  if (u16(m_bytes, entry.local_header_offset + 8) != entry.method) {
    return invalid("local file header does not match the central directory");
  }
  // Either of flag bits 0x01 and 0x40 leads to the password error.
  if ((entry.flags & 0x41) != 0) {
    return unsupported("Password required to decrypt file");
  }
  if (!is_supported_method(entry.method)) {
    return Error::format("compression method not supported: {}", entry.method);
  }
  return ok();
}

// Decodes into the caller's sink through CheckedSink, then compares the CRC-32 and byte count of
// what came out with the directory's values.
Result<void> ZipArchive::read_entry(std::size_t index, std::uint64_t limit,
                                    const Sink& sink) const {
  const ZipEntry& entry = m_entries.at(index);
  // Checking the recorded size first means expected, which is passed to each decoding path below,
  // never exceeds limit.
  if (entry.uncompressed_size > limit) {
    return size_limit_error(entry.name, limit);
  }
  TRY_ASSIGN(std::string_view data, local_data(entry));
  const std::uint64_t expected = entry.uncompressed_size;
  auto too_long = [] { return invalid("entry data is longer than its recorded size"); };
  CheckedSink checked{sink};
  // counted captures checked by reference, so the CRC and size it accumulates are the values
  // compared after decoding.
  Sink counted = [&checked](std::string_view chunk) { return checked(chunk); };

  if (entry.method == 0 || entry.method == 9) {
    // For stored and method 9 data the compressed size is used only after checking it against the
    // bytes left after the local header.
    if (entry.compressed_size > data.size()) {
      return invalid("entry data runs past the archive");
    }
    std::string_view raw = data.substr(0, entry.compressed_size);
    if (entry.method == 0) {
      if (raw.size() != expected) {
        return invalid("stored entry sizes disagree");
      }
      // Stored data goes out in 64 KiB slices: 150000 bytes become 65536, 65536 and 18928.
      for (std::size_t at = 0; at < raw.size(); at += 64 * 1024) {
        TRY(counted(raw.substr(at, 64 * 1024)));
      }
    } else {
      TRY(inflate64(raw, expected, counted, too_long));
    }
  } else {
    // libarchive's streaming reader, started at this entry's local header.
    TRY_ASSIGN(LibArchiveReader reader,
               LibArchiveReader::open(m_bytes.substr(entry.local_header_offset),
                                      LibArchiveReader::Format::ZipStream));
    // archive_read_next_header reads the local header at the start of the slice; only its status
    // is used.
    struct archive_entry* header = nullptr;
    if (archive_read_next_header(reader.get(), &header) != ARCHIVE_OK) {
      return Error::format("i/o error: {}", reader.error_text());
    }
    Result<void> copied = reader.copy_data(expected, counted, too_long);
    // libarchive's own CRC failure text is mapped so that both decoding paths report "Invalid
    // checksum".
    if (!copied && copied.error().message().find("ZIP bad CRC") != std::string::npos) {
      return Error("Invalid checksum");
    }
    TRY(std::move(copied));
  }
  // The CRC is compared on every path, libarchive's included, against the central directory's
  // value.
  if (checked.crc != entry.crc32) {
    return Error("Invalid checksum");
  }
  // Length is compared after the CRC, so a truncated entry whose CRC also differs reports "Invalid
  // checksum".
  if (checked.size != expected) {
    return invalid("entry data is shorter than its recorded size");
  }
  return ok();
}

Error size_limit_error(std::string_view entry, std::uint64_t limit) {
  return Error::format("Archive entry '{}' exceeds the size limit of {} bytes", entry, limit);
}

}  // namespace tessaly::archive
