# For the projects apart from the main build (bench/, fuzz/, lab/win32/): the .cpp files of folders of the
# tree below VELTA_ROOT, globbed so that a new file needs no edit.
function(velta_tree_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${VELTA_ROOT}/${dir}/*.cpp")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
