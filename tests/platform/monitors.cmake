# XRandR monitors on the test display, for the screen tests of both areas.
if(VELMORA_WITH_QT AND NOT WIN32)
  add_library(velmora_test_monitors STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_monitors.cpp)
  target_include_directories(velmora_test_monitors PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velmora_test_monitors PUBLIC velmora_options PkgConfig::XLIBS)
endif()
