velmora_add_test(NAME file_transfer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_test.cpp
  LIBS vm_file_transfer vm_local_files NEEDS core)
