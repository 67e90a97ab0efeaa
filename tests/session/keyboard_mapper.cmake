velmora_add_test(NAME keyboard_mapper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyboard_mapper_test.cpp
  LIBS vm_keyboard_mapper)
