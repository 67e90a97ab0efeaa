# The application controller: presence, account, devices, codes, grants, notices, updates.
velmora_module(NAME app_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_controller_sessions.cpp ${CMAKE_CURRENT_LIST_DIR}/host_media.cpp
  LIBS vm_base vm_settings vm_api_client vm_signaling_client vm_updater vm_update_key vm_wake_on_lan
       vm_peer_session vm_session_controls vm_file_transfer vm_webrtc
       Qt6::Core QCoro6::Core)
