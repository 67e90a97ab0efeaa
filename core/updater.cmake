# Update check, signature test and verified download.
velmora_module(NAME updater SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  LIBS vm_base Qt6::Network QCoro6::Network OpenSSL::Crypto)
