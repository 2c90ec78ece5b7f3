# The C libraries the programs use, from Debian:
#
#   fisk::sqlite3      SQLite, compiled into every build (Linux, Windows x64 and x86) from
#                      one source, Debian's source package of the installed sqlite3, with
#                      one set of options, so that every program reads and writes the
#                      same database files the same way.
#   fisk::xlsxwriter   libxlsxwriter: Debian's library (libxlsxwriter-dev) in the Linux
#                      builds; built static from Debian's source package of the same
#                      version where that library cannot serve: the Windows builds (with
#                      MinGW, static zlib of libz-mingw-w64-dev) and the portable release
#                      build (Debian's is a shared library only, and needs libminizip
#                      and libssl). There its packager deflates at zlib's level 1, not 6
#                      (cmake/xlsxwriter_deflate.h): 0.47 s rather than 1.2 s for the
#                      report's sheet of 100,000 registers, and it writes numbers with
#                      its own routine rather than printf (USE_DTOA_LIBRARY).
#
# scripts/bootstrap fetches the source packages into FISK_DEBIAN_SRC_DIR (default
# .cache/debian-src of the checkout; the environment variable of that name names another
# place), one folder NAME_VERSION per version, and makes SQLite's sqlite3.c there. Their
# code is not ours: none of the project's warnings (nor FISK_WERROR) applies to it.
#
# Included after the project-wide compile options are set (the targets here replace
# them by their own) and before FISK_WERROR adds -Werror.

if(DEFINED ENV{FISK_DEBIAN_SRC_DIR} AND NOT "$ENV{FISK_DEBIAN_SRC_DIR}" STREQUAL "")
  set(fisk_debian_src_default "$ENV{FISK_DEBIAN_SRC_DIR}")
else()
  set(fisk_debian_src_default "${PROJECT_SOURCE_DIR}/.cache/debian-src")
endif()
set(FISK_DEBIAN_SRC_DIR "${fisk_debian_src_default}" CACHE PATH
    "Where scripts/bootstrap keeps Debian's source packages (NAME_VERSION folders)")

# fisk_debian_source(OUT BINARY_PACKAGE): the folder of the unpacked source package that
# the installed Debian package BINARY_PACKAGE was built from, of that version.
function(fisk_debian_source out binary_package)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package}_\${source:Version}\\n\${Status}" ${binary_package}
                  OUTPUT_VARIABLE answer RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT answer MATCHES "^([^\n]+_[^\n]+)\ninstall ok installed$")
    message(FATAL_ERROR "The Debian package ${binary_package} is not installed: run scripts/bootstrap")
  endif()
  set(dir "${FISK_DEBIAN_SRC_DIR}/${CMAKE_MATCH_1}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "Debian's source package ${CMAKE_MATCH_1} (of the installed ${binary_package}) "
                        "is missing in ${FISK_DEBIAN_SRC_DIR}: run scripts/bootstrap")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# fisk_third_party(TARGET): the compile options of a library that is not ours, in place
# of the project's: no warnings; optimised (-O2, as SQLite's and libxlsxwriter's own
# builds) wherever the build is; the file names in it relative, as in the project's
# optimised programs. Of the sanitizers only ThreadSanitizer reaches it: it must see every
# access to memory that threads share (the libraries' locks and counters included), while
# AddressSanitizer and UndefinedBehaviorSanitizer are there to check the project's code
# (they still watch the libraries' allocations and the C library calls they make) and
# would only make the development build slower.
function(fisk_third_party target)
  set(options -w "$<$<NOT:$<CONFIG:Debug>>:-O2>")
  foreach(dir "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}" "${FISK_DEBIAN_SRC_DIR}")
    list(APPEND options "$<$<CONFIG:Release>:-ffile-prefix-map=${dir}/=>")
  endforeach()
  if(FISK_SANITIZE MATCHES "thread")
    list(APPEND options -fsanitize=thread)
  endif()
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
endfunction()

# SQLite ---------------------------------------------------------------------------
fisk_debian_source(fisk_sqlite_dir sqlite3)
if(NOT EXISTS "${fisk_sqlite_dir}/amalgamation/sqlite3.c")
  message(FATAL_ERROR "${fisk_sqlite_dir}/amalgamation/sqlite3.c is missing: run scripts/bootstrap")
endif()
add_library(fisk_sqlite3 STATIC "${fisk_sqlite_dir}/amalgamation/sqlite3.c")
add_library(fisk::sqlite3 ALIAS fisk_sqlite3)
target_include_directories(fisk_sqlite3 SYSTEM PUBLIC "${fisk_sqlite_dir}/amalgamation")
# The one place of SQLite's options, for every build:
target_compile_definitions(fisk_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1                # serialized: a connection may be used from any thread
  SQLITE_DEFAULT_FOREIGN_KEYS=1      # foreign keys enforced on every connection
  SQLITE_DQS=0                       # "x" is a name, never a string literal
  SQLITE_OMIT_LOAD_EXTENSION         # no code from outside (and no libdl)
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_DEFAULT_MEMSTATUS=0         # no global memory statistics (a lock less per allocation)
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_TEMP_STORE=2                # temporary tables and indices in memory, not in the temp folder
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1   # NORMAL in WAL mode: durable at checkpoints, never corrupt
  SQLITE_WIN32_NO_ANSI               # Windows: file names only through the wide-character API
)
fisk_third_party(fisk_sqlite3)
if(NOT WIN32)
  target_link_libraries(fisk_sqlite3 PUBLIC Threads::Threads m)
endif()

# libxlsxwriter --------------------------------------------------------------------
if(WIN32 OR FISK_PORTABLE)
  fisk_debian_source(fisk_xlsxwriter_dir libxlsxwriter-dev)
  # its own CMake project: static, its bundled minizip, MD5 and temporary files, zlib of
  # the build (static for Windows: ZLIB_USE_STATIC_LIBS)
  set(BUILD_SHARED_LIBS OFF)
  set(USE_SYSTEM_MINIZIP OFF CACHE BOOL "" FORCE)
  set(USE_OPENSSL_MD5 OFF CACHE BOOL "" FORCE)
  set(USE_STANDARD_TMPFILE OFF CACHE BOOL "" FORCE)  # tmpfile() of Windows writes to the drive's root
  # numbers written by its own shortest-digits routine rather than printf's %.16G: faster,
  # and the same whatever the C locale
  set(USE_DTOA_LIBRARY ON CACHE BOOL "" FORCE)
  set(BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  add_subdirectory("${fisk_xlsxwriter_dir}" "${CMAKE_BINARY_DIR}/xlsxwriter" EXCLUDE_FROM_ALL SYSTEM)
  unset(BUILD_SHARED_LIBS)
  fisk_third_party(xlsxwriter)
  # the sheet deflated faster (see the header)
  set_property(SOURCE "${fisk_xlsxwriter_dir}/src/packager.c" DIRECTORY "${fisk_xlsxwriter_dir}"
               APPEND PROPERTY COMPILE_OPTIONS -include "${CMAKE_CURRENT_LIST_DIR}/xlsxwriter_deflate.h")
  add_library(fisk::xlsxwriter ALIAS xlsxwriter)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(fisk_xlsxwriter_pc IMPORTED_TARGET GLOBAL xlsxwriter)
  if(NOT fisk_xlsxwriter_pc_FOUND)
    message(FATAL_ERROR "libxlsxwriter (Debian's libxlsxwriter-dev) is missing: run scripts/bootstrap")
  endif()
  add_library(fisk::xlsxwriter ALIAS PkgConfig::fisk_xlsxwriter_pc)
endif()
