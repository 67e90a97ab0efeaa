# The facade's parts both editions share: runner channels, screens, clipboard, files, update.
velmora_module(NAME channel_host NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_host.cpp
  LIBS vm_platform_screens vm_local_files vm_update_install vm_webrtc vm_orvane Qt6::Gui QCoro6::Core)
