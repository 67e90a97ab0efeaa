# The file channel endpoint: sending queue, acknowledgement window, incoming chain, safe names.
velmora_module(NAME file_transfer SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_transfer.cpp
  LIBS vm_base Qt6::Core QCoro6::Core)
