# Portable rules: natively and under Wine.
if(VELMORA_WITH_QT)
  velmora_add_test(NAME runner_windows_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_test.cpp
    LIBS vm_runner_windows_rules NEEDS core)
else()
  velmora_add_test(NAME runner_windows_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_test.cpp
    LIBS vm_runner_windows_rules)
endif()
# The Win32 handlers, under Wine; one desktop, clipboard and registry: run alone.
if(WIN32)
  velmora_add_test(NAME runner_windows_handlers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/handlers_test.cpp
    LIBS vm_runner_windows_handlers RUN_SERIAL TIMEOUT 180)
endif()
