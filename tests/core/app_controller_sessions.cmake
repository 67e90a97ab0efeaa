# The controller's session half against a scripted signaling server, with the
# recording facade in place of the runner and a real capture of the test's Xvfb.
if(VELMORA_WITH_QT)
  velmora_add_test(NAME core_app_controller_sessions_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_controller_sessions_test.cpp ${PROJECT_SOURCE_DIR}/tests/webrtc/gst_leaks.cpp
    LIBS vm_app_controller velmora_recording_host velmora_scripted_server NEEDS xvfb pulse TIMEOUT 180)
endif()
