# The programs' version text is written once, in pkg/util/version.h (kVersion, for example
# "0.1.5-dev"). Included before project(): sets FISK_VERSION_TEXT and FISK_VERSION (its
# numeric part, "0.1.5") for project(VERSION) and the Windows version resource, and
# re-runs the configuration when the header changes.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../pkg/util/version.h fisk_version_line REGEX "kVersion = \"")
if(NOT fisk_version_line MATCHES "\"(([0-9]+\\.[0-9]+\\.[0-9]+)[^\"]*)\"")
  message(FATAL_ERROR "pkg/util/version.h: no kVersion = \"MAJOR.MINOR.PATCH[suffix]\" found")
endif()
set(FISK_VERSION_TEXT ${CMAKE_MATCH_1})
set(FISK_VERSION ${CMAKE_MATCH_2})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../pkg/util/version.h)
