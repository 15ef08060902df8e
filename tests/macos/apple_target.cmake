# The compiler flags that make clang on Linux compile the macOS sources as a Mac build would, for
# the compile check and the link check: an Apple target at the deployment target (so availability
# attributes count), the declared Apple SDK in sdk/, and the host's C and C++ headers standing in
# for libSystem's and libc++'s. Those only need to declare what the sources use.
#
#   vesko_apple_target_flags(<out-list> <clang++> <arm64|x86_64> <macOS version>)
function(vesko_apple_target_flags out clangxx arch minimum)
  # The host's C++ include directories, as clang itself searches them for the host target.
  execute_process(
    COMMAND "${clangxx}" -x c++ -std=c++20 -E -v -
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${clangxx} cannot report its include directories")
  endif()
  string(REGEX MATCH "#include <\\.\\.\\.> search starts here:\n(.*)\nEnd of search list" search "${search}")
  string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")

  set(flags
    -target ${arch}-apple-macos${minimum}
    # The declared Apple SDK comes first: its <sys/qos.h> and the like win over the host's.
    -isystem ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sdk
    # The host's libstdc++ instead of the libc++ an Apple target would look for.
    -nostdinc++)
  foreach(line IN LISTS search)
    string(STRIP "${line}" directory)
    if(directory)
      list(APPEND flags -isystem ${directory})
    endif()
  endforeach()
  # libstdc++ on glibc expects what a Linux target predefines. On Apple targets clang predefines
  # __nonnull as the nullability keyword _Nonnull; glibc's headers use the same name for their
  # nonnull attribute macro, which they define only when it is unset.
  list(APPEND flags -D_GNU_SOURCE -U__nonnull)

  # The host's headers describe the host's processor only. For arm64 the x86-64 glibc and libstdc++
  # are told they are on x86-64, which has arm64's LP64 type sizes, and the one x86 builtin they
  # call, the pause in libstdc++'s spin-wait, is arm64's yield.
  if(NOT arch STREQUAL "x86_64")
    execute_process(COMMAND "${clangxx}" -dumpmachine OUTPUT_VARIABLE host OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT host MATCHES "^x86_64-")
      message(FATAL_ERROR "the host's headers stand in for ${arch} only on an x86-64 host, not ${host}")
    endif()
    list(APPEND flags -D__x86_64__ -D__builtin_ia32_pause=__builtin_arm_yield)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
