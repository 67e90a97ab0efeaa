velmora_add_test(NAME core_updater_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
  LIBS vm_updater OpenSSL::Crypto Qt6::Network NEEDS core)
