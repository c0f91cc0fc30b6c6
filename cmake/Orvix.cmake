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
  orvix_autogen_follows_sources(${name} "${_sources}")
endfunction()

# The moc step of a globbed target reruns only when a header it already knew changes, not
# when a file is added to the folder; when the list of sources changed since the last
# configure, its stamp is removed so that the next build runs it again.
function(orvix_autogen_follows_sources name sources)
  string(JOIN "\n" _list ${sources})
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt)
  set(_old "")
  if(EXISTS ${_file})
    file(READ ${_file} _old)
  endif()
  if(NOT _old STREQUAL "${_list}\n")
    file(WRITE ${_file} "${_list}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
endfunction()

# A program of the project: its main.cpp, linked to the given libraries.
#   orvix_program(<name> <dir> [NO_VERSION_INFO] [DESCRIPTION text] <libraries>...)
# Every program carries a version block (cmake/OrvixVersion.cmake) unless NO_VERSION_INFO.
function(orvix_program name dir)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "NO_VERSION_INFO" "DESCRIPTION" "")
  if(EXISTS ${dir}/main.cpp)
    add_executable(${name} ${dir}/main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    if(NOT ARG_NO_VERSION_INFO)
      set(_args)
      if(ARG_DESCRIPTION)
        set(_args DESCRIPTION "${ARG_DESCRIPTION}")
      endif()
      orvix_add_version_block(${name} ${_args})
    endif()
  endif()
endfunction()
