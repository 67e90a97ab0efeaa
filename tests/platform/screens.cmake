if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_add_test(NAME platform_screens_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_test.cpp
    LIBS vm_platform_screens vm_runner_linux_handlers vm_webrtc velmora_test_monitors NEEDS xvfb)
endif()
