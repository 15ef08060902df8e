# Type-checks one source or header of src/platform/macos with clang the way a Mac build compiles
# it (.mm as Objective-C++ with ARC, .cpp as C++), against the project's own declarations of the
# Apple calls in sdk/, for an Apple target at the helper's deployment target. Nothing is linked or
# run. With VERIFY set, the file instead holds mistakes that must each be diagnosed as its
# `expected-error` comments say (clang's -verify mode).
#
#   cmake -DCLANGXX=<clang++> -DSOURCE_DIR=<project root> -DFILE=<file> -DARCH=<arm64|x86_64>
#         -DMACOS_MINIMUM=<11.0> [-DVERIFY=ON] -P compile_check.cmake
#
# Compiling for an Apple target is what makes the availability attributes count: at a deployment
# target below 14.2 every use of a 14.2 declaration outside an @available guard is diagnosed
# (-Wunguarded-availability-new), which a Linux target ignores. There is no Apple C++ library
# here: apple_target.cmake has the host's headers stand in.

include(${CMAKE_CURRENT_LIST_DIR}/apple_target.cmake)
vesko_apple_target_flags(apple_target "${CLANGXX}" ${ARCH} ${MACOS_MINIMUM})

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
  message(FATAL_ERROR "${FILE} does not compile against the declared Apple SDK for ${ARCH} macOS ${MACOS_MINIMUM}")
endif()
