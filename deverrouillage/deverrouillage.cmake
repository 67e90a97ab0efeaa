if(WIN32)
  velmora_module(NAME deverrouillage NOT_IN_APP
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/system_calls.cpp
      ${CMAKE_CURRENT_LIST_DIR}/overlapped_io.cpp
      ${CMAKE_CURRENT_LIST_DIR}/pipe_server.cpp
      ${CMAKE_CURRENT_LIST_DIR}/typing.cpp
      ${CMAKE_CURRENT_LIST_DIR}/service.cpp
    LIBS advapi32 wtsapi32 user32 shell32 ole32 uuid)
  add_executable(velmora_deverrouillage WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(velmora_deverrouillage PRIVATE vm_deverrouillage)
  set_target_properties(velmora_deverrouillage PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
