# Picking files to send, and saving received ones into Downloads under a free name.
velmora_module(NAME local_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/local_files.cpp
  LIBS vm_base Qt6::Core Qt6::Widgets QCoro6::Core)
