# The .cpp files of folders of the tree below VELTA_ROOT, globbed so that a new file needs no
# edit; for the main build and the projects apart from it (bench/, fuzz/, lab/win32/).
function(velta_tree_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${VELTA_ROOT}/${dir}/*.cpp")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
