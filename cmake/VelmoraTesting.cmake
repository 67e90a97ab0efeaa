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

# Sanitizer options and the tree's paths are compiled into the shared test
# main (tests/support/test_main.cpp): CTest's ENVIRONMENT does not survive
# gtest_discover_tests as a list, and a binary run by hand gets them too.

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
  if((T_NEEDS OR T_ENV) AND NOT VELMORA_WINDOWS_LANE)
    list(JOIN T_NEEDS "," needs)
    set(env_lines "")
    foreach(entry IN LISTS T_ENV)
      string(FIND "${entry}" "=" eq)
      string(SUBSTRING "${entry}" 0 ${eq} key)
      math(EXPR after "${eq} + 1")
      string(SUBSTRING "${entry}" ${after} -1 value)
      string(APPEND env_lines "    velmora::test::declareEnvironment(\"${key}\", \"${value}\");\n")
    endforeach()
    set(needs_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_needs.cpp)
    file(GENERATE OUTPUT ${needs_file} CONTENT
      "#include \"tests/support/test_needs.h\"\nstatic const bool velmoraNeedsDeclared = [] {\n${env_lines}    return velmora::test::declareNeeds(\"${needs}\");\n}();\n")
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
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE ${mode}
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${T_NAME}."
    PROPERTIES ${props})
endfunction()
