# The real velmora-serveur on loopback, driven by real HTTP and WebSocket clients.
if(VELMORA_WITH_QT)
  velmora_add_test(NAME server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client.cpp ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tls_test.cpp
    LIBS velmora_rendezvous_server Boost::system OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
    NEEDS core TIMEOUT 120)
  target_compile_options(server_test PRIVATE -Wno-mismatched-new-delete)
endif()
