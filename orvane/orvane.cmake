# Channel values and the messenger are Qt-free and build in both lanes;
# the awaited MethodChannel needs Qt and QCoro.
velmora_module(NAME orvane_values NOT_IN_APP SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/channel_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messenger.cpp)
if(VELMORA_WITH_QT)
  set_property(GLOBAL APPEND PROPERTY VELMORA_APP_MODULES vm_orvane_values)
  velmora_module(NAME orvane SOURCES ${CMAKE_CURRENT_LIST_DIR}/method_channel.cpp
    LIBS vm_orvane_values Qt6::Core QCoro6::Core)
endif()
