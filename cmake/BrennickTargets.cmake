# Per-target settings; nothing here touches global flags.

function(brennick_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(BRENNICK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(BRENNICK_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                             -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    target_compile_definitions(${target} PRIVATE BRENNICK_SANITIZED=1)
  elseif(BRENNICK_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
    target_compile_definitions(${target} PRIVATE BRENNICK_SANITIZED=1)
  elseif(NOT BRENNICK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "BRENNICK_SANITIZE must be address, thread or empty")
  endif()
endfunction()

function(brennick_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  brennick_settings(${name})
endfunction()

function(brennick_executable name)
  add_executable(${name} ${ARGN})
  brennick_settings(${name})
endfunction()
