# Sealing bytes for the current user with CryptProtectData (crypt32 is bound at run time).
if(WIN32)
  velmora_module(NAME win_dpapi NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/dpapi.cpp)
endif()
