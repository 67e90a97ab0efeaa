# File throughput over a real data channel between two peer sessions on loopback.
add_executable(bench_file_transfer ${CMAKE_CURRENT_LIST_DIR}/file_transfer_bench.cpp)
target_link_libraries(bench_file_transfer PRIVATE velmora_options
  vm_file_transfer vm_local_files vm_peer_session Qt6::Gui Qt6::Network)
set_target_properties(bench_file_transfer PROPERTIES AUTOMOC ON)
