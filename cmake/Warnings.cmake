# Strict warnings, as errors, on our own targets only.
function(tessaly_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wnull-dereference -Werror
    # GCC 12 reports false null dereferences inside inlined libstdc++ code at -O2 and above.
    -Wno-error=null-dereference)
endfunction()

# A static library of ours: tessaly_library(NAME name SOURCES ... DEPS ...)
function(tessaly_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  tessaly_warnings(${ARG_NAME})
endfunction()
