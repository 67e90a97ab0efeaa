if(VELMORA_WITH_QT)
  velmora_add_test(NAME platform_windows_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_host_test.cpp
    LIBS vm_windows_host)
endif()
