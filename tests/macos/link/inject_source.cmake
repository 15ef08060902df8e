# Included by the project() call of an Apple build made for the link check: adds
# VESKO_LINK_CHECK_EXTRA_SOURCE, when set, to vesko-tests once every target exists, as a test
# source dropped into tests/unit/ would be.
if(VESKO_LINK_CHECK_EXTRA_SOURCE)
  cmake_language(DEFER CALL target_sources vesko-tests PRIVATE "${VESKO_LINK_CHECK_EXTRA_SOURCE}")
endif()
