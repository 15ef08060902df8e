# Configures the project as a Mac build would be, from Linux, for the link check: clang compiles
# for an Apple target with the flags of ../apple_target.cmake, the host's packages stand in for
# Homebrew's, and every executable's link command goes to resolve_symbols.sh instead of a linker.
# Nothing built here runs.
#
#   -DVESKO_APPLE_ARCH=arm64|x86_64 -DVESKO_MACOS_TARGET=<version> -DVESKO_CLANGXX=<clang++>
#   -DVESKO_LINK_RESOLVER=<command>

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${VESKO_APPLE_ARCH})
set(CMAKE_CXX_COMPILER ${VESKO_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${VESKO_CLANGXX})
# The toolchain file is read again in every try_compile project, which sees only these.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESKO_APPLE_ARCH VESKO_MACOS_TARGET VESKO_CLANGXX VESKO_LINK_RESOLVER)

# LLVM's tools for Mach-O, from beside the compiler.
get_filename_component(clang_dir "${VESKO_CLANGXX}" DIRECTORY)
get_filename_component(clang_name "${VESKO_CLANGXX}" NAME)
string(REGEX REPLACE "^clang\\+\\+" "" llvm_suffix "${clang_name}")
foreach(tool IN ITEMS AR:ar RANLIB:ranlib INSTALL_NAME_TOOL:install-name-tool)
  string(REPLACE ":" ";" tool "${tool}")
  list(GET tool 0 variable)
  list(GET tool 1 name)
  find_program(CMAKE_${variable} NAMES llvm-${name}${llvm_suffix} llvm-${name} HINTS "${clang_dir}" REQUIRED)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../apple_target.cmake)
vesko_apple_target_flags(apple_flags "${VESKO_CLANGXX}" ${VESKO_APPLE_ARCH} ${VESKO_MACOS_TARGET})
list(JOIN apple_flags " " apple_flags)
set(CMAKE_CXX_FLAGS_INIT "${apple_flags}")
set(CMAKE_OBJCXX_FLAGS_INIT "${apple_flags}")

# No Apple linker here: the compiler checks build static libraries instead of executables.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# glibc's pthread.h stands in for libSystem's, where the threads are.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE)

# Homebrew's speexdsp and googletest are found as the host's: the same libraries, built for Linux.
execute_process(COMMAND "${VESKO_CLANGXX}" -print-multiarch OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_LIBRARY_ARCHITECTURE "${multiarch}")

# Each executable's link command goes to the resolver, which checks its symbols and writes a
# stand-in file where the executable would be.
set(CMAKE_CXX_LINKER_LAUNCHER ${VESKO_LINK_RESOLVER})
set(CMAKE_OBJCXX_LINKER_LAUNCHER ${VESKO_LINK_RESOLVER})
