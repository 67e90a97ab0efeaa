if(WIN32)
  velmora_add_test(NAME win_unlock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_unlock_test.cpp LIBS vm_win_unlock)
endif()
