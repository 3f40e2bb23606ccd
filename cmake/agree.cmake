# The agreement check: generated layouts resized end to end on the simulated PC.
velta_tree_sources(VELTA_AGREE_SOURCES agree)
list(FILTER VELTA_AGREE_SOURCES EXCLUDE REGEX "/agree/main\\.cpp$")
add_library(velta_agree STATIC ${VELTA_AGREE_SOURCES})
target_compile_options(velta_agree PRIVATE ${VELTA_WARNINGS})
target_link_libraries(velta_agree PUBLIC velta_lab)

add_executable(veltamoor-agree ${CMAKE_SOURCE_DIR}/agree/main.cpp)
target_compile_options(veltamoor-agree PRIVATE ${VELTA_WARNINGS})
target_link_libraries(veltamoor-agree PRIVATE velta_agree)

if(TARGET test_agree)
  target_link_libraries(test_agree PRIVATE velta_agree)
endif()
