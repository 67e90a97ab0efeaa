# The Linux edition of the host facade.
if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_module(NAME linux_host NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_host.cpp
    LIBS vm_channel_host vm_linux_logind vm_linux_sealing vm_x11_injector)
endif()
