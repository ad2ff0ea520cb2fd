#pragma once
// What a careless or hostile operator hands the program where a file is expected: a FIFO that no
// one writes, a sparse file larger than a limit; and a deadline for a read that could block on
// the FIFO.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace tessaly::testing {

// A FIFO at `path`, mode 0600.
inline void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A file of `size` bytes without data blocks.
inline void make_sparse_file(const std::filesystem::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
  std::filesystem::resize_file(path, size);
}

// Runs `read` on its own thread and returns what it returns. When it has not returned within
// `deadline` (it is blocked on the FIFO `fifo`), the test fails, and the FIFO is opened for
// writing and closed until the read returns: a blocked open goes on and the read sees the end.
template <typename Read>
auto with_fifo_deadline(const std::filesystem::path& fifo, Read&& read,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto result = std::async(std::launch::async, std::forward<Read>(read));
  if (result.wait_for(deadline) == std::future_status::timeout) {
    ADD_FAILURE() << "reading " << fifo << " blocked";
    do {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    } while (result.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
  }
  return result.get();
}

}  // namespace tessaly::testing
