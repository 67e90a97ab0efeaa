# The Windows edition's direct Win32 calls (Qt-free, both Windows builds).
if(WIN32)
  velmora_module(NAME win_natives NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_natives.cpp
    LIBS vm_windows_input vm_win_dpapi vm_win_unlock kernel32)
endif()
# The Windows facade (Qt): built natively too, where its routing is tested
# with recording natives.
if(VELMORA_WITH_QT)
  set(_windows_host_libs vm_channel_host vm_windows_input_event)
  if(WIN32)
    list(APPEND _windows_host_libs vm_win_natives)
  endif()
  velmora_module(NAME windows_host NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_host.cpp
    LIBS ${_windows_host_libs})
endif()
