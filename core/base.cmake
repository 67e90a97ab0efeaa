# Errors, the debug log, coroutine helpers and strict JSON readers: what every module uses.
velmora_module(NAME base SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
