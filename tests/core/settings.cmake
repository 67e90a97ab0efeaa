velmora_add_test(NAME core_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_address_test.cpp
  LIBS vm_settings vm_server_address vm_linux_sealing velmora_recording_host NEEDS core TIMEOUT 300)
