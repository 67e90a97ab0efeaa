velmora_add_test(NAME session_controls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_controls_test.cpp
  LIBS vm_session_controls velmora_recording_host NEEDS core)
