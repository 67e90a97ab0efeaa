velmora_add_test(NAME orvane_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_value_test.cpp LIBS vm_orvane_values)
if(VELMORA_WITH_QT)
  velmora_add_test(NAME orvane_channel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method_channel_test.cpp LIBS vm_orvane NEEDS core)
endif()
