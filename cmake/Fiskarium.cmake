# Build conventions of the tree.
#
# A package is one directory with one library. Its sources are found by name:
#   x.cpp            both builds
#   x_posix.cpp      the Linux build only      x_win32.cpp   the Windows builds only
#   x_test.cpp       unit tests (same suffix rules: x_posix_test.cpp, x_win32_test.cpp)
# so that adding a file never needs an edit here.

function(fisk_sources out dir pattern)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/${pattern})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# fisk_package(NAME name DEPS ... TEST_DEPS ... [EXCLUDE regex] [LABELS label...])
#   LABELS: ctest labels of the package's unit-test program besides `unit`, e.g.
#   `threads` for a program with tests that run threads (scripts/tsan repeats those)
function(fisk_package)
  cmake_parse_arguments(P "" "NAME;EXCLUDE" "DEPS;TEST_DEPS;LABELS" ${ARGN})
  fisk_sources(all ${CMAKE_CURRENT_SOURCE_DIR} "*.cpp")
  set(lib ${all})
  list(FILTER lib EXCLUDE REGEX "_test\\.cpp$")
  if(P_EXCLUDE)
    list(FILTER lib EXCLUDE REGEX "${P_EXCLUDE}")
  endif()
  add_library(${P_NAME} STATIC ${lib})
  target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
  if(FISK_TESTS)
    set(tests ${all})
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    if(tests)
      add_executable(${P_NAME}_test ${tests})
      target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      # the whole program is one ctest test (one line of ctest's output); googletest's
      # report of its cases goes to Testing/gtest/TEST.json for the counts of
      # scripts/test, and GTEST_FILTER picks cases inside it
      add_test(NAME ${P_NAME}_test COMMAND ${P_NAME}_test)
      set_property(TEST ${P_NAME}_test PROPERTY LABELS unit ${P_LABELS})
      if(WIN32)
        fisk_windows_test(${P_NAME}_test)
      else()
        set_property(TEST ${P_NAME}_test APPEND PROPERTY ENVIRONMENT
                     "FISK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                     "GTEST_OUTPUT=json:${CMAKE_BINARY_DIR}/Testing/gtest/${P_NAME}_test.json")
      endif()
    endif()
  endif()
endfunction()

# fisk_windows_test(TEST): what every test of a Windows unit-test program under Wine
# gets: the build tree's one Wine prefix (see fisk_wine_prefix), and googletest's report
# of its cases in Testing/gtest/TEST.json for the counts of scripts/test (as a Windows
# path: Wine's drive Z: is the root of the file system).
function(fisk_windows_test test)
  string(REPLACE "/" "\\" report "Z:${CMAKE_BINARY_DIR}/Testing/gtest/${test}.json")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_OUTPUT=json:${report}")
  fisk_wine_prefix(${test})
endfunction()

# fisk_wine_prefix(TEST): the test runs in the Wine prefix of the build tree,
# <build>/wine-prefix, which every Windows test shares (each suite puts it into the state
# it starts from), one test at a time: two wine servers on one prefix would each save
# the registry over the other's.
function(fisk_wine_prefix test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix")
  set_property(TEST ${test} PROPERTY RESOURCE_LOCK wine-prefix)
endfunction()

# The Windows builds see nlohmann-json and fmt (header-only) through a directory of
# their own holding just those two, never the host's whole /usr/include.
function(fisk_make_header_dir)
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${dir})
  foreach(h nlohmann fmt)
    if(NOT EXISTS /usr/include/${h})
      message(FATAL_ERROR "/usr/include/${h} is missing: run scripts/bootstrap")
    endif()
    file(CREATE_LINK /usr/include/${h} ${dir}/${h} SYMBOLIC)
  endforeach()
  add_library(fisk_host_headers INTERFACE)
  target_include_directories(fisk_host_headers SYSTEM INTERFACE ${dir})
  add_library(nlohmann_json::nlohmann_json ALIAS fisk_host_headers)
  add_library(fmt::fmt ALIAS fisk_host_headers)
endfunction()
