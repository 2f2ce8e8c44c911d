# nirk_add_layer(<target> ALIAS <alias> SOURCES <files...>)
# A static library for one layer of the program. Only the headers among its
# SOURCES are visible to targets that link it, under the same include paths
# as below src/ ("Helpers/Error/Error.hpp"): a layer that includes another's
# header without linking that layer fails to compile.
function(nirk_add_layer target)
  cmake_parse_arguments(ARG "" "ALIAS" "SOURCES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(${ARG_ALIAS} ALIAS ${target})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "\\.hpp$")
      set(link "${root}/${folder}/${source}")
      get_filename_component(directory "${link}" DIRECTORY)
      file(MAKE_DIRECTORY "${directory}")
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${source}" "${link}" SYMBOLIC COPY_ON_ERROR)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
  # The desktop module links the layers into a shared library.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
