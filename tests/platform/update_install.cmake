velmora_add_test(NAME platform_update_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_install_test.cpp
  LIBS vm_update_install NEEDS core)
