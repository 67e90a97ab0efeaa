velmora_add_test(NAME core_signaling_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_client_test.cpp
  LIBS vm_signaling_client velmora_scripted_server NEEDS core)
