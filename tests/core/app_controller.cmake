if(TARGET velmora-serveur)
  velmora_add_test(NAME core_app_controller_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_controller_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_controller_update_test.cpp
    LIBS vm_app_controller vm_update_install velmora_recording_host velmora_rendezvous_server OpenSSL::Crypto Qt6::Network NEEDS core TIMEOUT 180)
endif()

velmora_add_test(NAME core_app_controller_messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_controller_messages_test.cpp
  LIBS vm_app_controller velmora_recording_host Qt6::WebSockets NEEDS core)
