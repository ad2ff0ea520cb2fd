# Compile time. Each of our targets (libraries, tests, benchmarks, the executable) is compiled in
# unity batches: several of its .cpp files in one translation unit, so the heavy headers (fmt,
# nlohmann-json, GoogleTest) are parsed once per batch instead of once per file. Consequence for
# the code: file-local names (anonymous namespace, `static`) must be unique within a target; a
# clash is a compile error, so new files either build or fail loudly.
option(TESSALY_UNITY_BUILD "Compile each target's sources in unity batches" ON)
set(TESSALY_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(TESSALY_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TESSALY_UNITY_BATCH_SIZE})
endif()
