include(GoogleTest)

# tessaly_test(NAME name LABEL unit|integration|e2e [TIMEOUT s] [OWN_MAIN] SOURCES ... DEPS ...)
# One GoogleTest executable; each test case becomes a CTest test with the label. OWN_MAIN: the
# sources bring main() (set-up that must run before any thread exists).
function(tessaly_test)
  cmake_parse_arguments(ARG "OWN_MAIN" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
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
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()
