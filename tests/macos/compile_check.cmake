# Type-checks one source or header of src/platform/macos with clang, the way a Mac build compiles
# it (.mm as Objective-C++ with ARC, .cpp as C++), against the project's own declarations of the
# Apple calls in sdk/. Nothing is linked or run.
#
#   cmake -DCLANGXX=<clang++> -DSOURCE_DIR=<project root> -DFILE=<file> -P compile_check.cmake
get_filename_component(extension "${FILE}" LAST_EXT)
# On Linux clang knows no Apple runtime by default; ARC needs one.
set(objc -fobjc-runtime=macosx-14.0 -fobjc-arc)
if(extension STREQUAL ".cpp")
  set(language -x c++)
elseif(extension STREQUAL ".mm")
  set(language -x objective-c++ ${objc})
else()
  # Headers on their own: each must compile as its only includers, the Objective-C++ files, see it.
  set(language -x objective-c++-header ${objc})
endif()

execute_process(
  COMMAND "${CLANGXX}" ${language} -fsyntax-only -std=c++20 -fblocks -Wall -Wextra -Werror
          -isystem "${SOURCE_DIR}/tests/macos/sdk" -I "${SOURCE_DIR}/src" "${FILE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FILE} does not compile against the declared Apple SDK")
endif()
