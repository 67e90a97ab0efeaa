velmora_add_test(NAME x11_injector_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_injector_test.cpp
  LIBS vm_x11_injector PkgConfig::XLIBS PkgConfig::XKBCOMMON NEEDS xvfb core)
