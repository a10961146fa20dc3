# setup_delay_load(<target> <dll>...)
#
# Links <target> against Windows DLLs that load at their first call rather than with the
# program. Windows takes a DLL that the program imports and that is not one of its Known
# DLLs from the program's own folder first; a setup runs from Downloads or the temporary
# folder, where anyone may leave a DLL of that name. A DLL loaded later goes through the
# search the program has restricted to System32 by then.
#
# Each DLL has a "<dll>_delay.def" beside the calling CMakeLists.txt ("LIBRARY <name>.dll"
# and every function the module calls under EXPORTS); a call missing there fails the link.
function(setup_delay_load target)
  set(delay_libs)
  foreach(dll IN LISTS ARGN)
    set(def ${CMAKE_CURRENT_SOURCE_DIR}/${dll}_delay.def)
    set(delay_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a)
    add_custom_command(OUTPUT ${delay_lib}
      COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${delay_lib}
      DEPENDS ${def} VERBATIM)
    list(APPEND delay_libs ${delay_lib})
  endforeach()
  add_custom_target(${target}_delay_libs DEPENDS ${delay_libs})
  add_dependencies(${target} ${target}_delay_libs)
  target_link_libraries(${target} PUBLIC ${delay_libs} delayimp)
endfunction()
