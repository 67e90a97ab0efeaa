if(WIN32)
  velmora_add_test(NAME win_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LIBS vm_win_registry)
endif()
