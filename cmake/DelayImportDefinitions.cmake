# Writes a module-definition file that names every function of an import
# library, as its symbol index lists them: __imp_Name, or __imp__Name@bytes for
# the stdcall functions of 32-bit libraries (STDCALL on).
#   cmake -DIMPORT_LIBRARY=FILE -DDLL=NAME.dll -DDEFINITIONS=FILE -DSTDCALL=ON|OFF -P this
if(STDCALL)
  set(prefix "__imp__")
else()
  set(prefix "__imp_")
endif()
file(STRINGS "${IMPORT_LIBRARY}" symbols REGEX "^${prefix}[A-Za-z0-9_@]+$")
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(text "LIBRARY ${DLL}\nEXPORTS\n")
foreach(symbol IN LISTS symbols)
  string(LENGTH "${prefix}" skip)
  string(SUBSTRING "${symbol}" ${skip} -1 name)
  string(APPEND text "${name}\n")
endforeach()
file(WRITE "${DEFINITIONS}" "${text}")
