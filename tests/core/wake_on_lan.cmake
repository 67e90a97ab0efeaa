velmora_add_test(NAME core_wake_on_lan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wake_on_lan_test.cpp
  LIBS vm_wake_on_lan NEEDS core)
