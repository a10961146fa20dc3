# setup_link_dropping_unused(<target>...)
#
# Links each target with --gc-sections through cmake/gc_link.py, so that functions nothing
# calls are really left out of the Windows executable (GNU ld's own --gc-sections keeps
# every function that has an unwind entry; see there). The product and its development
# twin are linked this way, and so are a few tests whose code throws and catches across
# frames, so that the unwind tables such a link leaves are exercised under Wine.
function(setup_link_dropping_unused)
  if(NOT WIN32)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES RULE_LAUNCH_LINK
      "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gc_link.py ${CMAKE_OBJDUMP} --")
  endforeach()
endfunction()
