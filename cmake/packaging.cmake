# Installation and packages: the helper and its manual page, nothing else (no libraries, no tests).
#   cmake --install build --prefix /usr/local
#   cd build && cpack            # Linux: .deb and .tar.gz; macOS: .tar.gz
include(GNUInstallDirs)

install(TARGETS vesko-audio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/vesko-audio.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(APPLE)
  # The build tree's binary is already signed. Installing copies it unchanged, but `--strip` (or
  # any later rewrite of the file) would break the signature, so the installed copy is signed
  # again the same way.
  set(VESKO_ENTITLEMENTS ${PROJECT_SOURCE_DIR}/src/platform/macos/vesko-audio.entitlements)
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vesko-audio>\")
    execute_process(
      COMMAND codesign --force --options runtime --entitlements \"${VESKO_ENTITLEMENTS}\"
              --sign \"${VESKO_CODESIGN_IDENTITY}\" \"\${installed}\"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"codesign failed on \${installed}\")
    endif()")
endif()

set(CPACK_PACKAGE_NAME vesko-audio)
set(CPACK_PACKAGE_VENDOR "vesko-audio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-audio capture helper for a meeting recorder")
set(CPACK_PACKAGE_DESCRIPTION [=[
A command-line helper that a meeting-recording application runs as a child
process: 'vesko-audio tap' streams everything the computer plays, minus
excluded applications, as raw mono float samples; 'vesko-audio watch' reports
which processes capture the microphone; 'vesko-audio probe' says whether
capture can work. Events are JSON lines on standard error. On Linux it
captures through PipeWire with WirePlumber.]=])
set(VESKO_PACKAGE_MAINTAINER "vesko-audio maintainers <maintainers@vesko-audio.invalid>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VESKO_PACKAGE_MAINTAINER}")

if(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
  # Debian ships stripped binaries; the debug information stays in the build tree.
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESKO_PACKAGE_MAINTAINER}")
# Library dependencies come from the binary (dpkg-shlibdeps). The PipeWire server and WirePlumber
# are only needed at run time, in the user's session, so they are recommended, not required.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire (>= 0.3.65), wireplumber")

include(CPack)
