# Glass-to-glass latency, frame rate, CPU and bitrate of the screen stream,
# data-channel throughput and set-up time, between two real processes.
add_executable(bench_webrtc ${CMAKE_CURRENT_LIST_DIR}/webrtc_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/processes.cpp)
target_include_directories(bench_webrtc PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_webrtc PRIVATE velmora_options vm_peer_session vm_webrtc
  Qt6::Gui Qt6::Network Qt6::Multimedia PkgConfig::GST PkgConfig::XLIBS)
