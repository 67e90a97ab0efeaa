# The rendezvous server velmora-serveur: Qt-free (Boost.Beast/Asio, SQLite, libsodium, OpenSSL, nlohmann-json).
if(VELMORA_WITH_QT)
  velmora_module(NAME server NOT_IN_APP SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/limiter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_plain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_tls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store.cpp
    LIBS Boost::system OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 PkgConfig::SODIUM
         nlohmann_json::nlohmann_json Threads::Threads)
  set_target_properties(vm_server PROPERTIES AUTOMOC OFF)
  # GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
  target_compile_options(vm_server PUBLIC -Wno-mismatched-new-delete)
  add_executable(velmora-serveur ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(velmora-serveur PRIVATE vm_server)
  set_target_properties(velmora-serveur PROPERTIES
    AUTOMOC OFF
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
