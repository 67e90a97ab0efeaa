# The server's JSON API over HTTP(S).
velmora_module(NAME api_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_client.cpp
  LIBS vm_base Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network)
