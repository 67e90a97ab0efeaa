# The shared test main and helpers of the Linux tests.
if(VELMORA_WITH_QT)
  add_library(velmora_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_needs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processes.cpp)
  target_include_directories(velmora_test_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(velmora_test_support PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(velmora_test_support PUBLIC velmora_options
    Qt6::Core Qt6::Gui Qt6::Widgets QCoro6::Core GTest::gmock GTest::gtest)
endif()

if(VELMORA_WITH_QT)
  velmora_add_test(NAME test_fixtures_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures_test.cpp NEEDS xvfb pulse)
endif()
