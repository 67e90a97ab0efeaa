# Wake-on-LAN magic packets.
velmora_module(NAME wake_on_lan SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/wake_on_lan.cpp
  LIBS vm_base Qt6::Network)
