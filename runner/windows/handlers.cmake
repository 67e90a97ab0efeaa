# The Windows runner's handler rules: portable, built and tested in both lanes.
velmora_module(NAME runner_windows_rules NOT_IN_APP SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_rules.cpp)
# The Win32 handlers of the three runner channels (Qt-free).
if(WIN32)
  velmora_module(NAME runner_windows_handlers NOT_IN_APP SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/system_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/privacy_cover.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifier_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speakers_channel.cpp
    LIBS vm_runner_windows_rules vm_orvane_values vm_win_registry iphlpapi user32 gdi32 shell32 ole32 uuid)
endif()
