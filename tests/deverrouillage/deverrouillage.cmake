if(WIN32)
  velmora_add_test(NAME deverrouillage_typing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/typing_test.cpp
    LIBS vm_deverrouillage)
  add_dependencies(deverrouillage_typing_test velmora_deverrouillage)
  target_compile_definitions(deverrouillage_typing_test PRIVATE
    VELMORA_DEVERROUILLAGE_EXE="$<TARGET_FILE:velmora_deverrouillage>")
endif()
