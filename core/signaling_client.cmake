# The signaling WebSocket: hello, back-off, pings, JSON text frames.
velmora_module(NAME signaling_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_client.cpp
  LIBS vm_base Qt6::Core Qt6::WebSockets QCoro6::Core QCoro6::WebSockets)
