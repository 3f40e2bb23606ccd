# The Windows lab program links the simulated PC, which uses standard threads: mingw-w64
# with the POSIX thread model.
set(VELTA_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64-x86_64.cmake)
