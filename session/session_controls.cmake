# The control channel endpoint: host requests and state, viewer state, clipboard and lock watches.
velmora_module(NAME session_controls SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/session_controls.cpp
  LIBS vm_base Qt6::Core QCoro6::Core)
