# Load of velmora-serveur: many connected devices, and session setups per second.
if(VELMORA_WITH_QT)
  add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/bench_server.cpp)
  target_include_directories(bench_server PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_server PRIVATE velmora_options Boost::system nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_options(bench_server PRIVATE -Wno-mismatched-new-delete)
  add_dependencies(bench_server velmora-serveur)
  target_compile_definitions(bench_server PRIVATE VELMORA_SERVER_BINARY="${PROJECT_BINARY_DIR}/bin/velmora-serveur")
endif()
