# Source lists are globbed per folder so that a new file joins its target without
# touching a CMakeLists.txt; CONFIGURE_DEPENDS makes Ninja notice added files.
function(zorvik_glob_sources out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.c" "${dir}/*.qrc")
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
