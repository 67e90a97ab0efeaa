velmora_add_test(NAME linux_sealing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_sealing_test.cpp
  LIBS vm_linux_sealing NEEDS core)
