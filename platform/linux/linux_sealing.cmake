# Sealing bytes for the current user (libsodium secretbox; key in the keyring or a 0600 file).
velmora_module(NAME linux_sealing SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_sealing.cpp
  LIBS vm_base Qt6::Core PkgConfig::SODIUM Threads::Threads)
if(TARGET PkgConfig::LIBSECRET)
  target_link_libraries(vm_linux_sealing PRIVATE PkgConfig::LIBSECRET)
  target_compile_definitions(vm_linux_sealing PRIVATE VELMORA_HAVE_LIBSECRET)
endif()
