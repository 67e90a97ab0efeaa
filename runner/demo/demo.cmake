# The headless demonstration: two copies of Velmora (Linux edition) driven
# through a code session, and the pieces the end-to-end tests share with it.
if(VELMORA_WITH_QT AND NOT WIN32)
  velmora_module(NAME demo_instance NOT_IN_APP SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x_recorder.cpp
    LIBS vm_app_controller vm_linux_host vm_runner_linux_handlers vm_local_files vm_input_event
         Qt6::Network Qt6::Multimedia Qt6::Gui PkgConfig::XLIBS)
  add_executable(velmora-demo ${CMAKE_CURRENT_LIST_DIR}/velmora_demo.cpp)
  target_link_libraries(velmora-demo PRIVATE vm_demo_instance)
  set_target_properties(velmora-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
