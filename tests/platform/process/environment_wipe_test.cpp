// A secret given to a child through the environment overlay or on its stdin leaves no copy in the
// heap blocks the helper frees: this executable's own operator delete looks into every block freed
// while a run is under watch. (Its own executable: the replacement holds for the whole program.)
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/process/run.h"

namespace {

// Long enough to live on the heap, not inside a std::string object.
constexpr std::string_view k_marker = "wipe-marker-9d1c7e52-40f3-4b6a-a1e8-2f7d";

std::atomic<bool> g_watching = false;
std::atomic<bool> g_found = false;

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// A freed std::string buffer comes through the sized form. The library's operator new takes
// its blocks from malloc.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t size) noexcept {
  if (g_watching && block != nullptr && ::memmem(block, size, k_marker.data(), k_marker.size())) {
    g_found = true;
  }
  std::free(block);
}
#endif

namespace tessaly::process {
namespace {

TEST(ProcessEnvironment, SecretsInTheOverlayAndOnStdinAreWipedBeforeTheirBlocksAreFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer owns operator new and delete";
#endif
  // The child checks the value by its shape, so that no other copy of it is made.
  const std::string check = "case \"$V\" in wipe-marker-*-2f7d) exit 0;; esac; exit 1";
  Command overlay{.program = "/bin/sh", .args = {"-c", check}};
  overlay.env = {{"V", std::string(k_marker)}};
  Command input{.program = "/bin/sh", .args = {"-c", "read -r V; " + check}};
  input.stdin_data = SecretString(k_marker);
  for (const Command* command : {&overlay, &input}) {
    g_found = false;
    g_watching = true;
    const auto outcome = run(*command);
    g_watching = false;
    ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
    EXPECT_EQ(outcome->exit_code, 0) << "the child did not get the value";
    EXPECT_FALSE(g_found) << "a freed block still held the secret";
  }
}

}  // namespace
}  // namespace tessaly::process
