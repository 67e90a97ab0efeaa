# The server address rules (https anywhere, plain http on the local network).
velmora_module(NAME server_address SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_address.cpp LIBS vm_base Qt6::Core)
