#pragma once
// Reading the archives that make_archives.py put into the build tree.

#include <fstream>
#include <stdexcept>
#include <string>

namespace tessaly::archive::testing {

inline std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(ARCHIVE_FIXTURES) + "/" + relative, std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing fixture " + relative);
  }
  in.seekg(0, std::ios::end);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A sink that appends to a string.
inline auto collect(std::string& out) {
  return [&out](std::string_view chunk) -> Result<void> {
    out.append(chunk);
    return ok();
  };
}

}  // namespace tessaly::archive::testing
