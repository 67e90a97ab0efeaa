if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_add_test(NAME platform_linux_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_host_test.cpp
    LIBS vm_linux_host vm_runner_linux_handlers velmora_test_monitors NEEDS xvfb
    ENV "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/linux_host_config")
endif()
