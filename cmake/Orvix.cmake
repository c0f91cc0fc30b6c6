# Every library folder builds its sources into one static library; files named
# main.cpp belong to the folder's program and stay out of the library.
function(orvix_library name dir)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.h)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _sources)
    set(_sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${dir})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# A program of the project: its main.cpp, linked to the given libraries.
function(orvix_program name dir)
  if(EXISTS ${dir}/main.cpp)
    add_executable(${name} ${dir}/main.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()
