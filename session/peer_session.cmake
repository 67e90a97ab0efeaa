# The session's peer connection, its signal chain and the two SDP rewrites; media set-up at start.
velmora_module(NAME peer_session SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/peer_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_setup.cpp
  LIBS vm_base vm_webrtc vm_input_event Qt6::Gui QCoro6::Core)
