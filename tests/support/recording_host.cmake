# A recording host facade for tests of the logic above the platform.
if(VELMORA_WITH_QT)
  add_library(velmora_recording_host STATIC ${CMAKE_CURRENT_LIST_DIR}/recording_host.cpp)
  target_include_directories(velmora_recording_host PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velmora_recording_host PUBLIC velmora_options Qt6::Core QCoro6::Core)
endif()
