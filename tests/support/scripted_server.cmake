# A scriptable loopback HTTP + WebSocket server for client tests.
if(VELMORA_WITH_QT)
  add_library(velmora_scripted_server STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_server.cpp)
  target_include_directories(velmora_scripted_server PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velmora_scripted_server PUBLIC velmora_options Qt6::Core Qt6::Network)
  set_target_properties(velmora_scripted_server PROPERTIES AUTOMOC ON)
endif()
