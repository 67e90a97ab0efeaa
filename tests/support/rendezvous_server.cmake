# The real rendezvous server for tests: velmora_rendezvous_server starts bin/velmora-serveur.
if(VELMORA_WITH_QT)
  add_library(velmora_rendezvous_server STATIC ${CMAKE_CURRENT_LIST_DIR}/rendezvous_server.cpp)
  target_include_directories(velmora_rendezvous_server PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velmora_rendezvous_server PUBLIC velmora_options velmora_test_support)
  if(TARGET velmora-serveur)
    add_dependencies(velmora_rendezvous_server velmora-serveur)
  endif()
endif()
