# The settings store (reglages.bin) and the device identity.
set(VELMORA_DEFAULT_SERVER "http://192.168.1.10:8787" CACHE STRING
  "Built-in server address: plain HTTP on the local network, port 8787")
velmora_module(NAME settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  LIBS vm_base vm_server_address Qt6::Core QCoro6::Core OpenSSL::Crypto)
target_compile_definitions(vm_settings PRIVATE VELMORA_DEFAULT_SERVER="${VELMORA_DEFAULT_SERVER}")
