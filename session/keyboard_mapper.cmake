# The local key press → input event mapping of the viewer.
velmora_module(NAME keyboard_mapper SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/keyboard_mapper.cpp
  LIBS vm_input_event Qt6::Gui)
