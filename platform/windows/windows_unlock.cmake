if(WIN32)
  velmora_module(NAME win_unlock NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_unlock.cpp
    LIBS wtsapi32 shell32 ole32)
endif()
