# INPUT records for the decoded input events: portable byte logic, built and
# tested in both lanes; SendInput only on Windows. WindowsHost links them.
if(WIN32)
  set(_windows_input_libs user32)
else()
  set(_windows_input_libs "")
endif()
velmora_module(NAME windows_input NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_input.cpp
  LIBS ${_windows_input_libs})
if(VELMORA_WITH_QT)
  # The decoded events handed to the encoder.
  velmora_module(NAME windows_input_event NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_input_event.cpp
    LIBS vm_windows_input vm_input_event)
endif()
