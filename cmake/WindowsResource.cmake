# fisk_windows_resource(TARGET DESCRIPTION): gives a product executable of the Windows
# builds its file information (the version resource: file and product version, the
# Russian DESCRIPTION, product name, original file name) and its application manifest
# (run as invoker; Windows 7 to 11), from packaging/resource. Nothing on Linux.
#
# The resource script is compiled with the toolchain's windres by a command of its own,
# so that the C and C++ compile options never reach windres.
function(fisk_windows_resource target description)
  if(NOT WIN32)
    return()
  endif()
  string(REPLACE "." "," FISK_RC_VERSION_COMMAS "${FISK_VERSION}")
  set(FISK_RC_FLAGS 0)
  if(NOT FISK_VERSION_TEXT STREQUAL FISK_VERSION)
    set(FISK_RC_FLAGS VS_FF_PRERELEASE)  # "0.1.5-dev" and the like
  endif()
  set(FISK_RC_DESCRIPTION "${description}")
  set(FISK_RC_INTERNAL_NAME ${target})
  set(FISK_RC_ORIGINAL_FILENAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(FISK_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/resource/product.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}-resource.o)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/resource/product.rc.in ${rc} @ONLY)
  add_custom_command(OUTPUT ${obj}
                     COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -i ${rc} -o ${obj}
                     DEPENDS ${rc} ${FISK_RC_MANIFEST}
                     COMMENT "Windows file information of ${target}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${obj})
endfunction()
