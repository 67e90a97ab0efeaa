# Input event records, their JSON form and the strict decoder the host runs on every message.
velmora_module(NAME input_event SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/input_event.cpp
  LIBS vm_base Qt6::Core nlohmann_json::nlohmann_json)
