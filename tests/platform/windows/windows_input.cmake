# The byte encoding runs in both lanes; the Qt adapter only in the Linux lane;
# SendInput under Wine only in the Windows lane.
if(VELMORA_WITH_QT)
  set(_windows_input_needs NEEDS core)
endif()
velmora_add_test(NAME windows_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_input_test.cpp
  LIBS vm_windows_input ${_windows_input_needs})
if(VELMORA_WITH_QT)
  velmora_add_test(NAME windows_input_event_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_input_event_test.cpp
    LIBS vm_windows_input_event NEEDS core)
endif()
if(WIN32)
  # Low-level hooks see the whole desktop's input: nothing else may run meanwhile.
  velmora_add_test(NAME windows_input_wine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_input_wine_test.cpp
    LIBS vm_windows_input user32
    RUN_SERIAL)
endif()
