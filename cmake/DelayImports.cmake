# Libraries loaded on the first call of one of their functions instead of at
# start-up. A program whose property KIT_LOAD_ON_FIRST_CALL is on imports the
# functions of these libraries through its delay-import table and compiles in
# setup/DelayedImports.cpp, which loads them; every other program imports them
# as usual. Link ${KIT_DELAYED_<name>} in place of <name>.
#
# dlltool makes each delay-import library from a definition file that names
# every function of the toolchain's own import library of it.
set(KIT_DELAY_IMPORT_DIR ${CMAKE_BINARY_DIR}/delayimport)
add_custom_target(delay_import_libraries)

function(kit_delay_import name)
  find_library(KIT_IMPORT_LIBRARY_${name} NAMES ${name} REQUIRED)
  set(definitions ${KIT_DELAY_IMPORT_DIR}/${name}.def)
  set(library ${KIT_DELAY_IMPORT_DIR}/lib${name}-delayed.a)
  set(kill_at)
  if(KIT_32BIT)
    # The stdcall names link as Name@bytes; the library exports them as Name.
    set(kill_at --kill-at)
  endif()
  add_custom_command(
    OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -DIMPORT_LIBRARY=${KIT_IMPORT_LIBRARY_${name}} -DDLL=${name}.dll
            -DDEFINITIONS=${definitions} -DSTDCALL=${KIT_32BIT}
            -P ${CMAKE_SOURCE_DIR}/cmake/DelayImportDefinitions.cmake
    COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${definitions} --output-delaylib ${library}
    DEPENDS ${KIT_IMPORT_LIBRARY_${name}} ${CMAKE_SOURCE_DIR}/cmake/DelayImportDefinitions.cmake
    VERBATIM)
  add_custom_target(delay_import_${name} DEPENDS ${library})
  add_dependencies(delay_import_libraries delay_import_${name})
  set(KIT_DELAYED_${name} "$<IF:$<BOOL:$<TARGET_PROPERTY:KIT_LOAD_ON_FIRST_CALL>>,${library},${name}>"
      PARENT_SCOPE)
endfunction()

# COM and automation serve only the removal of an earlier version (its
# shortcut, its logon task); the process status library only the termination
# of its tray program; the package engine's library only the check of the
# package before an earlier version is removed.
kit_delay_import(ole32)
kit_delay_import(oleaut32)
kit_delay_import(psapi)
kit_delay_import(msi)

# The all-zero descriptor that closes the delay-import directory
# (setup/DelayedImports.cpp): nothing refers to it, so it is named to the
# linker to be kept.
if(KIT_32BIT)
  set(KIT_DELAY_IMPORT_END _kitDelayImportEnd)
else()
  set(KIT_DELAY_IMPORT_END kitDelayImportEnd)
endif()

# Makes `program` one that loads the libraries above on first call. This
# linker leaves the program's delay-import directory empty; the link map shows
# where to point it, and the checksum is then set anew
# (cmake/set_delay_import_directory.sh).
function(kit_load_on_first_call program)
  set_target_properties(${program} PROPERTIES KIT_LOAD_ON_FIRST_CALL ON)
  target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/setup/DelayedImports.cpp)
  # DelayedImports.cpp names every function it lists (its 32-bit build must).
  target_link_libraries(${program} PRIVATE common ${KIT_DELAYED_ole32} ${KIT_DELAYED_oleaut32}
                                           ${KIT_DELAYED_psapi} ${KIT_DELAYED_msi})
  add_dependencies(${program} delay_import_libraries)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${program}.map)
  target_link_options(${program} PRIVATE -Wl,-Map=${map} -Wl,--undefined=${KIT_DELAY_IMPORT_END})
  add_custom_command(
    TARGET ${program} POST_BUILD
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/set_delay_import_directory.sh $<TARGET_FILE:${program}>
            ${map}
    VERBATIM)
endfunction()
