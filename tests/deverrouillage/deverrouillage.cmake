if(WIN32)
  # A typing process that takes the secret and hangs.
  add_executable(deverrouillage_hanging_typist ${CMAKE_CURRENT_LIST_DIR}/hanging_typist.cpp)
  target_link_libraries(deverrouillage_hanging_typist PRIVATE velmora_options shell32)
  velmora_add_test(NAME deverrouillage_typing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/typing_test.cpp
    LIBS vm_deverrouillage)
  add_dependencies(deverrouillage_typing_test velmora_deverrouillage deverrouillage_hanging_typist)
  target_compile_definitions(deverrouillage_typing_test PRIVATE
    VELMORA_DEVERROUILLAGE_EXE="$<TARGET_FILE:velmora_deverrouillage>"
    VELMORA_HANGING_TYPIST_EXE="$<TARGET_FILE:deverrouillage_hanging_typist>")
endif()
if(WIN32)
  velmora_add_test(NAME deverrouillage_pipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_server_test.cpp
    LIBS vm_deverrouillage)
  add_dependencies(deverrouillage_pipe_test velmora_deverrouillage)
  target_compile_definitions(deverrouillage_pipe_test PRIVATE
    VELMORA_DEVERROUILLAGE_EXE="$<TARGET_FILE:velmora_deverrouillage>")
endif()
if(WIN32)
  # One service and one pipe name for the whole machine: these run alone.
  velmora_add_test(NAME deverrouillage_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp
    LIBS vm_deverrouillage vm_win_unlock shell32 ole32 uuid RUN_SERIAL TIMEOUT 180)
  add_dependencies(deverrouillage_service_test velmora_deverrouillage)
  target_compile_definitions(deverrouillage_service_test PRIVATE
    VELMORA_DEVERROUILLAGE_EXE="$<TARGET_FILE:velmora_deverrouillage>")
  # Beside velmora_deverrouillage.exe, where setInstalled looks for it.
  set_target_properties(deverrouillage_service_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
