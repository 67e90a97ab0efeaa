velmora_add_test(NAME peer_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_session_test.cpp ${PROJECT_SOURCE_DIR}/tests/webrtc/gst_leaks.cpp
  LIBS vm_peer_session vm_webrtc NEEDS core)
velmora_add_test(NAME peer_session_loopback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_session_loopback_test.cpp ${CMAKE_CURRENT_LIST_DIR}/peer_session_fixture.h
    ${PROJECT_SOURCE_DIR}/tests/webrtc/gst_leaks.cpp
  LIBS vm_peer_session vm_webrtc Qt6::Multimedia PkgConfig::XLIBS PkgConfig::GST NEEDS xvfb pulse TIMEOUT 180)
