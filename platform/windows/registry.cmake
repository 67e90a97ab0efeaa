if(WIN32)
  velmora_module(NAME win_registry NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry.cpp LIBS advapi32)
endif()
