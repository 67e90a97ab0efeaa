# velmora_module(NAME n SOURCES ... [LIBS ...] [APP])
#   The static library vm_<n> (position-independent) of one folder of the tree.
#   APP links it into the `app` shared library (with what it links itself).
#   Sources are relative to the calling folder; includes are rooted at the
#   source tree: #include "base/errors.h".
function(velmora_module)
  cmake_parse_arguments(M "APP" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "velmora_module: NAME is required")
  endif()
  add_library(vm_${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(vm_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(vm_${M_NAME} PUBLIC velmora_options ${M_LIBS})
  if(VELMORA_WITH_QT)
    set_target_properties(vm_${M_NAME} PROPERTIES AUTOMOC ON)
  endif()
  if(M_APP AND VELMORA_WITH_QT)
    set_property(GLOBAL APPEND PROPERTY VELMORA_APP_MODULES vm_${M_NAME})
  endif()
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt. Each
# folder's CMakeLists.txt says itself what it builds in the Windows lane.
macro(velmora_add_subfolders)
  file(GLOB _velmora_children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _velmora_children)
  foreach(_child IN LISTS _velmora_children)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# The application library: every module registered with APP. Modules are
# static archives, so only what the entry point reaches is kept: register
# types from code, never from static initialisers alone.
function(velmora_finish_app)
  get_property(mods GLOBAL PROPERTY VELMORA_APP_MODULES)
  if(NOT VELMORA_WITH_QT OR NOT mods)
    return()
  endif()
  if(NOT TARGET app)
    file(WRITE ${PROJECT_BINARY_DIR}/generated/app_anchor.cpp "// Anchor for the app library.\n")
    add_library(app SHARED ${PROJECT_BINARY_DIR}/generated/app_anchor.cpp)
  endif()
  target_link_libraries(app PRIVATE ${mods})
  set_target_properties(app PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/data)
endfunction()
