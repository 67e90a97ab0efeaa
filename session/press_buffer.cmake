# Press buffering for remote phones: taps stay taps, long presses and swipes pass.
velmora_module(NAME press_buffer SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/press_buffer.cpp
  LIBS vm_input_event Qt6::Core)
