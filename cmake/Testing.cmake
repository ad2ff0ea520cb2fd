include(GoogleTest)

# tessaly_test(NAME name LABEL unit|integration|e2e [TIMEOUT s] [OWN_MAIN] [OPTIMISED]
#              [TWO_PROCESSORS gtest-filter] SOURCES ... DEPS ...)
# One GoogleTest executable; each test case becomes a CTest test with the label. OWN_MAIN: the
# sources bring main() (set-up that must run before any thread exists). TWO_PROCESSORS: the test
# cases the filter selects keep two of ctest's -j slots (PROCESSORS 2). OPTIMISED: some of its
# cases cannot run under the sanitizers, so scripts/test runs it on the optimised build as well:
# the target tests_optimised builds it and its label becomes "<label>-optimised" (a ctest -L of
# the label still selects it).
function(tessaly_test)
  cmake_parse_arguments(ARG "OWN_MAIN;OPTIMISED" "NAME;LABEL;TIMEOUT;TWO_PROCESSORS" "SOURCES;DEPS"
                        ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_OWN_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE
    TESSALY_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSALY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tessaly_warnings(${ARG_NAME})
  # tests_<label> builds every test executable of the label (the sanitizer build needs only some).
  if(NOT TARGET tests_${ARG_LABEL})
    add_custom_target(tests_${ARG_LABEL})
  endif()
  add_dependencies(tests_${ARG_LABEL} ${ARG_NAME})
  if(ARG_OPTIMISED)
    if(NOT TARGET tests_optimised)
      add_custom_target(tests_optimised)
    endif()
    add_dependencies(tests_optimised ${ARG_NAME})
    set(ARG_LABEL ${ARG_LABEL}-optimised)
  endif()
  if(ARG_TWO_PROCESSORS)
    gtest_discover_tests(${ARG_NAME}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      TEST_FILTER "${ARG_TWO_PROCESSORS}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} PROCESSORS 2)
    gtest_discover_tests(${ARG_NAME}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      TEST_FILTER "-${ARG_TWO_PROCESSORS}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tessaly_fuzzer(NAME name SOURCES ... DEPS ... [INSTRUMENT library ...])
# A libFuzzer target, built only with -DTESSALY_FUZZ=ON. With clang the INSTRUMENT libraries get
# edge coverage and the target AddressSanitizer and UBSan. With GCC (clang 14 cannot build every
# library against libstdc++ 12) they get comparison tracing and the target links clang's libFuzzer
# runtime: run it with -use_value_profile=1 for guidance.
function(tessaly_fuzzer)
  if(NOT TESSALY_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;INSTRUMENT" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(lib ${ARG_INSTRUMENT})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    endforeach()
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    file(GLOB runtime /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(NOT runtime)
      message(FATAL_ERROR "TESSALY_FUZZ with GCC needs clang's libFuzzer runtime (libclang-rt-14-dev)")
    endif()
    list(GET runtime 0 runtime)
    foreach(lib ${ARG_INSTRUMENT})
      target_compile_options(${lib} PRIVATE -fsanitize-coverage=trace-cmp -Wno-maybe-uninitialized)
    endforeach()
    target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testing/fuzz_gcc_support.cpp)
    target_link_libraries(${ARG_NAME} PRIVATE ${runtime} pthread)
  endif()
endfunction()
