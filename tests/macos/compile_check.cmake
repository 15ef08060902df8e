# Type-checks one source or header of src/platform/macos with clang the way a Mac build compiles
# it (.mm as Objective-C++ with ARC, .cpp as C++), against the project's own declarations of the
# Apple calls in sdk/, for an Apple target at the helper's deployment target. Nothing is linked or
# run. With VERIFY set, the file instead holds mistakes that must each be diagnosed as its
# `expected-error` comments say (clang's -verify mode).
#
#   cmake -DCLANGXX=<clang++> -DSOURCE_DIR=<project root> -DFILE=<file> -DMACOS_MINIMUM=<11.0>
#         [-DVERIFY=ON] -P compile_check.cmake
#
# Compiling for x86_64-apple-macosx is what makes the availability attributes count: an Apple
# target at a deployment target below 14.2 diagnoses every use of a 14.2 declaration outside an
# @available guard (-Wunguarded-availability-new), which a Linux target ignores. There is no Apple
# C++ library here, so the host's own C and C++ headers stand in as system headers, searched in
# the host's order; they only need to declare what the sources use.

# The host's C++ include directories, as clang itself searches them for the host target.
execute_process(
  COMMAND "${CLANGXX}" -x c++ -std=c++20 -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CLANGXX} cannot report its include directories")
endif()
string(REGEX MATCH "#include <\\.\\.\\.> search starts here:\n(.*)\nEnd of search list" search "${search}")
string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
set(host_includes)
foreach(line IN LISTS search)
  string(STRIP "${line}" directory)
  if(directory)
    list(APPEND host_includes -isystem "${directory}")
  endif()
endforeach()

set(apple_target
  -target x86_64-apple-macosx${MACOS_MINIMUM}
  # The declared Apple SDK comes first: its <sys/qos.h> and the like win over the host's.
  -isystem "${SOURCE_DIR}/tests/macos/sdk"
  # The host's libstdc++ instead of the libc++ an Apple target would look for.
  -nostdinc++ ${host_includes}
  # libstdc++ on glibc expects what a Linux target predefines.
  -D_GNU_SOURCE
  # On Apple targets clang predefines __nonnull as the nullability keyword _Nonnull; glibc's headers
  # use the same name for their nonnull attribute macro, which they define only when it is unset.
  -U__nonnull)

get_filename_component(extension "${FILE}" LAST_EXT)
if(extension STREQUAL ".cpp")
  set(language -x c++)
elseif(extension STREQUAL ".mm")
  set(language -x objective-c++ -fobjc-arc)
else()
  # Headers on their own: each must compile as its only includers, the Objective-C++ files, see it.
  set(language -x objective-c++-header -fobjc-arc)
endif()

if(VERIFY)
  set(mode -Xclang -verify -Xclang -verify-ignore-unexpected=note -ferror-limit=0)
endif()

execute_process(
  COMMAND "${CLANGXX}" ${apple_target} ${language} -fsyntax-only -std=c++20 -fblocks
          -Wall -Wextra -Werror -Werror=unguarded-availability-new
          -I "${SOURCE_DIR}/src" ${mode} "${FILE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  if(VERIFY)
    message(FATAL_ERROR "${FILE}: the declared Apple SDK does not reject each mistake as expected")
  endif()
  message(FATAL_ERROR "${FILE} does not compile against the declared Apple SDK for macOS ${MACOS_MINIMUM}")
endif()
