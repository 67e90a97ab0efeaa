velmora_add_test(NAME core_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
  LIBS vm_base NEEDS core)
