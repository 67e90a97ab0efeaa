if(VELMORA_WITH_QT)
  velmora_add_test(NAME local_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_files_test.cpp
    LIBS vm_local_files NEEDS widgets)
endif()
