# Per-event cost of decoding, encoding and injecting input events, and the
# rate an injector sustains on an X display (run under xvfb-run).
find_package(benchmark REQUIRED)
add_executable(bench_input ${CMAKE_CURRENT_LIST_DIR}/input_bench.cpp)
target_link_libraries(bench_input PRIVATE velmora_options
  vm_input_event vm_windows_input_event vm_x11_injector benchmark::benchmark)
