velmora_add_test(NAME press_buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/press_buffer_test.cpp
  LIBS vm_press_buffer NEEDS core)
