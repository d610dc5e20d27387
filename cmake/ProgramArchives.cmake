# corv_archives_for_programs(<area> <link name> <archive>...)
# A program that sets CORV_STATIC_LIBRARIES on itself (the application) links the archives in place
# of the outside library <link name> wherever <area> passes it on; every other program (the tests)
# links the shared library. The loader then maps and relocates that library no more at each start,
# and the linker keeps only the parts of it the program calls. Only for libraries without
# thread-local data whose shared form, if a library loaded later brings it along, can sit beside the
# program's copy: the program exports none of the copy's symbols, so each copy binds only to
# itself. When an archive is missing the shared library stays.
function(corv_archives_for_programs area link_name)
  foreach(archive IN LISTS ARGN)
    if(NOT EXISTS "${archive}")
      return()
    endif()
  endforeach()
  string(JOIN "$<SEMICOLON>" archives ${ARGN})
  set(static $<BOOL:$<TARGET_PROPERTY:CORV_STATIC_LIBRARIES>>)
  get_target_property(links ${area} INTERFACE_LINK_LIBRARIES)
  string(REPLACE "::" "\\:\\:" pattern "${link_name}")
  list(TRANSFORM links REPLACE "^${pattern}$" "$<IF:${static},${archives},${link_name}>")
  list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:${pattern}>$" "$<LINK_ONLY:$<IF:${static},${archives},${link_name}>>")
  set_target_properties(${area} PROPERTIES INTERFACE_LINK_LIBRARIES "${links}")
endfunction()
