# The runner's channel handlers, Linux edition.
if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_module(NAME runner_linux_handlers NOT_IN_APP SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_blocker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speakers_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifier_channel.cpp
    LIBS vm_base vm_orvane_values vm_linux_logind Qt6::Core Qt6::Gui Qt6::DBus PkgConfig::XLIBS PkgConfig::PULSE)
endif()
