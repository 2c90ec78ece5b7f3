# Run after linking drvemu.dll: COM and regsvr32 find its four entry points only by
# their plain names (i686 would otherwise export DllGetClassObject@12), and the DLL must
# be self-contained (system DLLs only, like fiskarium.exe).
#   cmake -DOBJDUMP=... -DDLL=... -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
foreach(name DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer)
  if(NOT table MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "${DLL} does not export ${name} by its plain name")
  endif()
endforeach()
if(table MATCHES "\\] [A-Za-z_]+@[0-9]+\n")
  message(FATAL_ERROR "${DLL} exports decorated names")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
foreach(line ${imports})
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|advapi32|ole32|oleaut32|ws2_32|msvcrt|user32)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
