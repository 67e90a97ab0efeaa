# Test declaration shared by the whole tree.
if(VELMORA_WINDOWS_LANE)
  # GoogleTest from Debian's sources, compiled with the MinGW toolchain.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(VELMORA_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_LOGGING_RULES=velmora.debug=true"
  "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "VELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}")

# velmora_add_test(NAME n SOURCES ... [LIBS ...] [NEEDS xvfb|pulse|widgets|core ...]
#                  [TIMEOUT seconds] [ENV VAR=value ...] [RUN_SERIAL])
#   One GoogleTest executable; every TEST in it becomes a CTest test.
#   NEEDS makes the shared test main start what the tests use before the
#   application object exists: a private Xvfb display, a private PulseAudio
#   server with a null sink, a QApplication (widgets) or a plain QCoreApplication.
function(velmora_add_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;NEEDS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(sources ${T_SOURCES})
  if(T_NEEDS)
    list(JOIN T_NEEDS "," needs)
    set(needs_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_needs.cpp)
    file(GENERATE OUTPUT ${needs_file} CONTENT
      "#include \"tests/support/test_needs.h\"\nstatic const bool velmoraNeedsDeclared = velmora::test::declareNeeds(\"${needs}\");\n")
    list(APPEND sources ${needs_file})
  endif()
  add_executable(${T_NAME} ${sources})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(VELMORA_WINDOWS_LANE)
    target_link_libraries(${T_NAME} PRIVATE velmora_options gmock gtest gtest_main ${T_LIBS})
    set(mode PRE_TEST)
  else()
    target_link_libraries(${T_NAME} PRIVATE velmora_options velmora_test_support GTest::gmock ${T_LIBS})
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    set(mode PRE_TEST)
  endif()
  # gtest_discover_tests flattens the ENVIRONMENT list into its properties,
  # so every other property goes before it.
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  list(APPEND props ENVIRONMENT "${VELMORA_TEST_ENV};${T_ENV}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE ${mode}
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${T_NAME}."
    PROPERTIES ${props})
endfunction()
