# Two copies of Velmora in separate processes, the real velmora-serveur, a
# real Xvfb display captured by the host and a PulseAudio null sink.
if(VELMORA_WITH_QT AND TARGET velmora-serveur)
  velmora_add_test(NAME integration_sessions_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sessions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/copies.h
      ${PROJECT_SOURCE_DIR}/tests/webrtc/gst_leaks.cpp
    LIBS vm_demo_instance velmora_rendezvous_server velmora_test_monitors NEEDS xvfb pulse TIMEOUT 900)
  add_dependencies(integration_sessions_test velmora-serveur)
endif()
