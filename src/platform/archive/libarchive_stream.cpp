/*
 * Wraps a libarchive read handle over bytes in memory: open enables either the streamable zip
 * format or gzip plus tar, and copy_data drains the current entry through a fixed 64 KiB buffer
 * into a sink under a size limit.
 */
#include "platform/archive/libarchive_stream.h"

#include <archive.h>

#include <array>

namespace tessaly::archive {

void LibArchiveReader::Free::operator()(struct ::archive* a) const { archive_read_free(a); }

Result<LibArchiveReader> LibArchiveReader::open(std::string_view bytes, Format format) {
  struct ::archive* a = archive_read_new();
  if (a == nullptr) {
    return Error("i/o error: out of memory");
  }
  // The handle is owned as soon as it exists, so the early return below still frees it.
  LibArchiveReader reader(a);
  if (format == Format::ZipStream) {
    archive_read_support_format_zip_streamable(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error(reader.error_text());
  }
  return reader;
}

std::string LibArchiveReader::error_text() const {
  const char* text = archive_error_string(m_archive.get());
  return text != nullptr ? text : "unknown libarchive error";
}

Result<void> LibArchiveReader::copy_data(std::uint64_t limit, const Sink& sink,
                                         const std::function<Error()>& on_limit) const {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    la_ssize_t got = archive_read_data(m_archive.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return Error::format("i/o error: {}", error_text());
    }
    if (got == 0) {
      return ok();
    }
    total += static_cast<std::uint64_t>(got);
    // The count is updated before the sink call, so a chunk that crosses the limit never reaches
    // the sink; exactly `limit` bytes still succeed.
    if (total > limit) {
      return on_limit();
    }
    TRY(sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
  }
}

}  // namespace tessaly::archive
