# The WebRTC layer over GStreamer webrtcbin, desktop capture and rendering.
# XShm lives in libXext.
pkg_check_modules(VELMORA_XEXT REQUIRED IMPORTED_TARGET GLOBAL xext)
velmora_module(NAME webrtc SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/webrtc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gst_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtp_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_track.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_tracks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_capturer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gst_support.h
  ${CMAKE_CURRENT_LIST_DIR}/remote_track.h
  ${CMAKE_CURRENT_LIST_DIR}/capture_tracks.h
  ${CMAKE_CURRENT_LIST_DIR}/channel_relay.h
  ${CMAKE_CURRENT_LIST_DIR}/sender_chain.h
  LIBS vm_base Qt6::Core Qt6::Gui Qt6::Multimedia QCoro6::Core PkgConfig::GST PkgConfig::XLIBS PkgConfig::VELMORA_XEXT)
target_compile_definitions(vm_webrtc PUBLIC GST_USE_UNSTABLE_API)
