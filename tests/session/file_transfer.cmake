velmora_add_test(NAME file_transfer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_test.cpp
  LIBS vm_file_transfer vm_local_files NEEDS core)
velmora_add_test(NAME file_transfer_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_peer_test.cpp
  LIBS vm_file_transfer vm_local_files vm_peer_session vm_session_controls velmora_recording_host
  TIMEOUT 300)
