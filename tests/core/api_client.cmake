velmora_add_test(NAME core_api_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_client_test.cpp
  LIBS vm_api_client velmora_scripted_server NEEDS core)

# Both clients against the real velmora-serveur on loopback.
velmora_add_test(NAME core_clients_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_client_server_test.cpp
  LIBS vm_api_client vm_signaling_client vm_settings velmora_rendezvous_server NEEDS core TIMEOUT 180)
