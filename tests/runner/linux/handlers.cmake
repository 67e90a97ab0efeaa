if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_add_test(NAME runner_linux_system_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_channel_test.cpp
    LIBS vm_runner_linux_handlers velmora_test_monitors Qt6::DBus NEEDS xvfb)
  velmora_add_test(NAME runner_linux_speakers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/speakers_channel_test.cpp
    LIBS vm_runner_linux_handlers NEEDS pulse core)
  velmora_add_test(NAME runner_linux_notifier_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifier_channel_test.cpp
    LIBS vm_runner_linux_handlers Qt6::DBus NEEDS xvfb)
endif()
