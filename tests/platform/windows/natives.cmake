if(WIN32)
  velmora_add_test(NAME win_natives_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/natives_test.cpp LIBS vm_win_natives)
endif()
