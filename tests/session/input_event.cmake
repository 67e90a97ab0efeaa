velmora_add_test(NAME input_event_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_event_test.cpp
  LIBS vm_input_event NEEDS core)
