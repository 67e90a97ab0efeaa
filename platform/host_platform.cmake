# HostPlatform::current: the facade of the edition this build runs as.
if(WIN32)
  velmora_module(NAME host_platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_platform.cpp LIBS vm_windows_host)
else()
  velmora_module(NAME host_platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_platform.cpp LIBS vm_linux_host)
endif()
