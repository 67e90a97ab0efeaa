# Update installation beside the running program (staging, moves aside, undo, restart, clean-up).
velmora_module(NAME update_install SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_install.cpp
  LIBS vm_base Qt6::Core QCoro6::Core)
