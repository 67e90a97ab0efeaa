if(WIN32)
  velmora_add_test(NAME deverrouillage_typing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/typing_test.cpp
    LIBS vm_deverrouillage)
  add_dependencies(deverrouillage_typing_test velmora_deverrouillage)
  target_compile_definitions(deverrouillage_typing_test PRIVATE
    VELMORA_DEVERROUILLAGE_EXE="$<TARGET_FILE:velmora_deverrouillage>")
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
