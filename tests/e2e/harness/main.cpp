// The data-centre tests' main(): the data centre is built before any thread exists (startup.h),
// except when GoogleTest only lists the tests, as test discovery does at build time.
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/harness/datacentre.h"
#include "e2e/harness/startup.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) listing = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  if (!tessaly::e2e::start_datacentre()) return 1;
  const int result = RUN_ALL_TESTS();
  tessaly::e2e::world().tear_down();
  return result;
}
