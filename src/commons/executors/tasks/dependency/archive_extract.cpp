/*
 * Picks one tool binary out of a zip or tar.gz archive held in memory and writes it into a
 * directory through ToolFile. Both extractors rank entries with match_of: an entry whose final
 * name equals the tool name is taken at once; otherwise the first entry whose final name merely
 * contains it is used. The zip path scans entries by index and then reads the chosen one. The
 * tar.gz path streams entries, writes an exact match on the spot, and reopens the archive to walk
 * back to the remembered index when only a containing match was found.
 */
#include "commons/executors/tasks/dependency/archive_extract.h"

#include <optional>
#include <string>

#include "commons/executors/tasks/dependency/dependency_log.h"
#include "commons/executors/tasks/dependency/lossy_text.h"
#include "commons/executors/tasks/dependency/tool_file.h"
#include "platform/archive/tar_gz_reader.h"
#include "platform/archive/zip_reader.h"

namespace tessaly {
namespace {

// The last "/"-separated part that is neither empty nor ".".
std::optional<std::string_view> final_name(std::string_view path) {
  // Drops trailing empty and "." parts one at a time: "a/b/./" yields "", then ".", then "b". A
  // lone "." or "/" has no final name.
  while (!path.empty()) {
    std::size_t slash = path.rfind('/');
    std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!part.empty() && part != ".") {
      return part;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

enum class Match { None, Contains, Exact };

Match match_of(std::string_view path, std::string_view tool_name) {
  if (!should_extract_file(path, tool_name)) {
    return Match::None;
  }
  // The dereference holds because should_extract_file returned true only when final_name had a
  // value.
  return *final_name(path) == tool_name ? Match::Exact : Match::Contains;
}

Error not_found(std::string_view tool_name) {
  return Error::format("Binary file '{}' not found in archive", tool_name);
}

}  // namespace

bool should_extract_file(std::string_view path, std::string_view tool_name) {
  std::optional<std::string_view> name = final_name(path);
  // Rejecting ".." keeps the written file's name from stepping out of the target directory.
  if (!name || *name == ".." || !lossy_text::is_valid_utf8(*name)) {
    return false;
  }
  return name->find(tool_name) != std::string_view::npos;
}

Error archive_read_error(const Error& reader_error) {
  return reader_error.context("Failed to read file from archive");
}

Result<void> extract_from_zip(int dir_fd, std::string_view archive, std::string_view tool_name,
                              std::uint64_t cap) {
  dependency_log::info("Extracting zip file to current directory (looking for '{}')...", tool_name);
  TRY_ASSIGN(archive::ZipArchive zip, archive::ZipArchive::open(archive));
  std::optional<std::size_t> chosen;
  std::optional<std::size_t> first_containing;
  // The scan stops at the first exact match; a containing match seen earlier only stays as the
  // fallback.
  for (std::size_t i = 0; i < zip.entries().size() && !chosen; ++i) {
    // Every visited entry is opened before its name is looked at, so an unreadable entry ends the
    // extraction even when a later entry would match.
    if (auto opened = zip.open_entry(i); !opened) {
      return archive_read_error(opened.error());
    }
    const archive::ZipEntry& entry = zip.entries()[i];
    std::optional<std::string> safe = entry.safe_name();
    if (!safe || !entry.is_regular()) {
      continue;
    }
    // The "./" prefix does not change the final name: "./bin/tool" gives "tool".
    Match match = match_of("./" + *safe, tool_name);
    if (match == Match::Exact) {
      chosen = i;
    } else if (match == Match::Contains && !first_containing) {
      first_containing = i;
    }
  }
  if (!chosen) {
    chosen = first_containing;
  }
  if (!chosen) {
    return not_found(tool_name);
  }
  std::string entry_path = "./" + *zip.entries()[*chosen].safe_name();
  dependency_log::info("Extracting file: {}", lossy_text::to_utf8(entry_path));
  // The file takes only the entry's final name, so "./dist/bin/tool" becomes "tool" in `dir_fd`.
  TRY_ASSIGN(ToolFile file, ToolFile::create(dir_fd, *final_name(entry_path)));
  // `cap` bounds the bytes read from the entry; each chunk goes straight to the file, and the
  // commit comes only after every chunk was written.
  TRY(zip.read_entry(*chosen, cap, [&file](std::string_view chunk) { return file.write(chunk); }));
  return file.commit();
}

Result<void> extract_from_tar_gz(int dir_fd, std::string_view archive, std::string_view tool_name,
                                 std::uint64_t cap) {
  dependency_log::info("Extracting tar.gz file to current directory (looking for '{}')...",
                       tool_name);
  // Writes the entry the reader is positioned at; failures creating, writing or committing the
  // file are wrapped with the source path and target name, while the reader's own errors pass
  // through unwrapped.
  auto write_entry = [&](archive::TarGzReader& reader,
                         const archive::TarEntry& entry) -> Result<void> {
    // Called only for entries that matched, so a final name exists.
    std::string_view name = *final_name(entry.path);
    auto unpack_error = [&](Error cause) {
      return std::move(cause).context(
          fmt::format("failed to unpack `{}` into `./{}`", lossy_text::to_utf8(entry.path), name));
    };
    auto file = ToolFile::create(dir_fd, name);
    if (!file) {
      return unpack_error(file.error());
    }
    TRY(reader.read_data(cap, [&](std::string_view chunk) -> Result<void> {
      if (auto written = file->write(chunk); !written) {
        return unpack_error(written.error());
      }
      return ok();
    }));
    // The committed file carries the entry's modification time.
    if (auto committed = file->commit(entry.mtime); !committed) {
      return unpack_error(committed.error());
    }
    return ok();
  };

  TRY_ASSIGN(archive::TarGzReader reader, archive::TarGzReader::open(archive));
  std::optional<std::size_t> first_containing;
  // `index` counts every entry, regular or not, so the second pass can find the same entry by
  // counting the same way.
  for (std::size_t index = 0;; ++index) {
    TRY_ASSIGN(std::optional<archive::TarEntry> entry, reader.next());
    if (!entry) {
      break;
    }
    if (entry->kind != archive::TarEntry::Kind::Regular) {
      continue;
    }
    Match match = match_of(entry->path, tool_name);
    if (match == Match::Exact) {
      // The reader is still positioned at this entry's data, so it is written without a second
      // read of the archive.
      return write_entry(reader, *entry);
    }
    if (match == Match::Contains && !first_containing) {
      first_containing = index;
    }
  }
  if (!first_containing) {
    return not_found(tool_name);
  }
  // Only the fallback reads the archive a second time.
  TRY_ASSIGN(archive::TarGzReader again, archive::TarGzReader::open(archive));
  // Reaching the end before the remembered index gives the not-found error rather than writing
  // anything.
  for (std::size_t index = 0;; ++index) {
    TRY_ASSIGN(std::optional<archive::TarEntry> entry, again.next());
    if (!entry) {
      return not_found(tool_name);
    }
    if (index == *first_containing) {
      return write_entry(again, *entry);
    }
  }
}

}  // namespace tessaly
