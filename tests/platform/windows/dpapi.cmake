if(WIN32)
  velmora_add_test(NAME win_dpapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dpapi_test.cpp LIBS vm_win_dpapi)
endif()
