# Strict warnings, as errors, on our own targets only.
function(tessaly_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wnull-dereference -Werror
    # GCC 12 reports false null dereferences inside inlined libstdc++ code at -O2 and above.
    -Wno-error=null-dereference)
endfunction()

# A static library of ours:
#   tessaly_library(NAME name SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# PUBLIC_DEPS are the libraries the library's own headers include: its users see their headers
# too. PRIVATE_DEPS are used by its sources only: users link them but do not get their include
# paths or definitions. (Which of our folders may include which is checked by
# scripts/check_includes.py.)
function(tessaly_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;DEPS" ${ARGN})
  if(DEFINED ARG_DEPS)
    message(FATAL_ERROR "tessaly_library(${ARG_NAME}): split DEPS into PUBLIC_DEPS (included by "
                        "the library's headers) and PRIVATE_DEPS (by its sources only)")
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tessaly_warnings(${ARG_NAME})
  tessaly_sanitize(${ARG_NAME})
endfunction()
