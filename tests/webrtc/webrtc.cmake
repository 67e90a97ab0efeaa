velmora_add_test(NAME webrtc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_connection_test.cpp ${CMAKE_CURRENT_LIST_DIR}/loopback.h
    ${CMAKE_CURRENT_LIST_DIR}/gst_leaks.cpp
  LIBS vm_webrtc Qt6::Multimedia PkgConfig::GST PkgConfig::XLIBS NEEDS xvfb pulse TIMEOUT 180)
