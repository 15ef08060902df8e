# The link check: builds every target of an Apple configuration of the project, here on Linux, with
# each executable's link handed to resolve_symbols.sh (apple_toolchain.cmake). It fails when an
# Apple-built executable needs a symbol nothing it links defines (one only the Linux build has) or
# one Apple's libraries do not export. The targets, their sources and what each links come from
# the project's own CMake files, configured for Darwin. The build tree is kept, so a second run
# compiles only what changed.
#
#   cmake -DSOURCE_DIR=<project root> -DBUILD_DIR=<dir> -DGENERATOR=<generator> -DCLANGXX=<clang++>
#         -DARCH=<arm64|x86_64> -DMACOS_MINIMUM=<version>
#         [-DEXTRA_SOURCE=<file> -DEXPECT=<text>] -P link_check.cmake
#
# With EXTRA_SOURCE, that file is built into vesko-tests too, and the check must fail with EXPECT
# in its report: the proof that it catches what it is for.

set(here ${CMAKE_CURRENT_LIST_DIR})
# A change to the resolver or to its list checks every executable again: their digest is on every
# link line, where the resolver ignores it.
file(SHA256 ${here}/resolve_symbols.sh resolver_digest)
file(SHA256 ${here}/apple_symbols.txt symbols_digest)
string(SHA256 digest "${resolver_digest}${symbols_digest}")
string(SUBSTRING "${digest}" 0 16 digest)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${here}/apple_toolchain.cmake
          -DVESKO_APPLE_ARCH=${ARCH} -DVESKO_MACOS_TARGET=${MACOS_MINIMUM} -DVESKO_CLANGXX=${CLANGXX}
          -DVESKO_LINK_RESOLVER=${here}/resolve_symbols.sh
          # No optimisation or debug information: only the symbols matter.
          -DCMAKE_BUILD_TYPE=None -DVESKO_BENCH=OFF -DVESKO_FUZZ=OFF -DVESKO_WERROR=OFF
          -DCMAKE_EXE_LINKER_FLAGS=-Wl,-vesko-link-check-${digest}
          -DCMAKE_PROJECT_INCLUDE=${here}/inject_source.cmake -DVESKO_LINK_CHECK_EXTRA_SOURCE=${EXTRA_SOURCE}
  OUTPUT_VARIABLE configured ERROR_VARIABLE configured RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${configured}\nThe project does not configure for ${ARCH} macOS ${MACOS_MINIMUM}")
endif()

if(EXTRA_SOURCE)
  set(targets --target vesko-tests)
endif()
# Past the first failure, so that every executable that would not link is named at once.
if(GENERATOR MATCHES "Ninja")
  list(APPEND targets -- -k 0)
elseif(GENERATOR MATCHES "Makefiles")
  list(APPEND targets -- -k)
endif()
# The helper's build signs it; codesign is a stand-in here.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${here}/stand_ins:$ENV{PATH}"
          ${CMAKE_COMMAND} --build ${BUILD_DIR} ${targets}
  OUTPUT_VARIABLE built ERROR_VARIABLE built RESULT_VARIABLE result)

if(NOT EXTRA_SOURCE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${built}\nAn Apple build of the project does not compile or link (${ARCH} macOS ${MACOS_MINIMUM})")
  endif()
  message(STATUS "Every executable of the Apple build links (${ARCH} macOS ${MACOS_MINIMUM})")
elseif(result EQUAL 0)
  message(FATAL_ERROR "${built}\nvesko-tests with ${EXTRA_SOURCE} passed the link check")
else()
  string(FIND "${built}" "${EXPECT}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${built}\nThe link check failed, but without \"${EXPECT}\"")
  endif()
  message(STATUS "vesko-tests with ${EXTRA_SOURCE} fails the link check: ${EXPECT}")
endif()
