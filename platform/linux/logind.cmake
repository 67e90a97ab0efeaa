# The logind seam of the Linux edition (used by the host facade and the runner).
if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_module(NAME linux_logind NOT_IN_APP SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logind.cpp
    LIBS Qt6::Core Qt6::DBus)
endif()
