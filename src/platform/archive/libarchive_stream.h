#pragma once
// The small part of libarchive both readers share: an owned reader over bytes in memory and the
// loop that copies one entry's data into a sink under a size limit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/archive/sink.h"

struct archive;

namespace tessaly::archive {

class LibArchiveReader {
 public:
  enum class Format { ZipStream, TarGz };

  // A reader over `bytes` (which must outlive it) with only the filters and format given.
  static Result<LibArchiveReader> open(std::string_view bytes, Format format);

  struct ::archive* get() const {
    return m_archive.get();
  }
  // libarchive's text for the last failure.
  std::string error_text() const;

  // Copies the current entry's data into `sink`. Fails with `on_limit()` once more than `limit`
  // bytes come out, with "i/o error: {libarchive text}" for a read failure.
  Result<void> copy_data(std::uint64_t limit, const Sink& sink,
                         const std::function<Error()>& on_limit) const;

 private:
  struct Free {
    void operator()(struct ::archive* a) const;
  };
  explicit LibArchiveReader(struct ::archive* a) : m_archive(a) {}
  std::unique_ptr<struct ::archive, Free> m_archive;
};

}  // namespace tessaly::archive
