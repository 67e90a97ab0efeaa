if(VELMORA_WITH_QT)
  velmora_add_test(NAME platform_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp
    LIBS vm_host_platform)
endif()
