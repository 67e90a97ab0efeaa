# Screens and capture constraints shared by both editions.
velmora_module(NAME platform_screens SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/screens.cpp
  LIBS vm_base vm_orvane Qt6::Core QCoro6::Core)
