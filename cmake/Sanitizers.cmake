option(TESSALY_ASAN "Build with AddressSanitizer" OFF)
option(TESSALY_UBSAN "Build with UndefinedBehaviorSanitizer" OFF)

# AddressSanitizer instruments every target. UndefinedBehaviorSanitizer's checks double the compile
# time of code at -O0, so they instrument the product's own code (the targets under src/, through
# tessaly_sanitize); every program links both runtimes.
set(_tessaly_san "")
if(TESSALY_ASAN)
  list(APPEND _tessaly_san address)
  add_compile_options(-fsanitize=address)
endif()
if(TESSALY_UBSAN)
  list(APPEND _tessaly_san undefined)
endif()
if(_tessaly_san)
  list(JOIN _tessaly_san "," _tessaly_san_list)
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tessaly_san_list})
endif()

# UBSan's checks on a target of the product's code.
function(tessaly_sanitize target)
  get_target_property(dir ${target} SOURCE_DIR)
  if(TESSALY_UBSAN AND dir MATCHES "^${PROJECT_SOURCE_DIR}/src(/|$)")
    target_compile_options(${target} PRIVATE -fsanitize=undefined)
  endif()
endfunction()
