velmora_add_test(NAME core_api_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_client_test.cpp
  LIBS vm_api_client velmora_scripted_server NEEDS core)
