# Injects decoded input events into the X display with XTest (the Linux edition's SendInput).
if(VELMORA_WITH_QT)
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
  velmora_module(NAME x11_injector SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_injector.cpp
    LIBS vm_input_event vm_windows_input vm_base PkgConfig::XLIBS PkgConfig::XKBCOMMON)
endif()
