# Warnings, sanitizers and other compiler settings shared by every target.
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(VELMORA_WERROR)
  target_compile_options(velmora_options INTERFACE -Werror)
endif()
if(VELMORA_SANITIZE AND NOT VELMORA_WINDOWS_LANE)
  # Qt's signal headers bind a null QPrivateSignal reference when a generic
  # slot (QCoro's signal awaiter) takes every argument; ASan still traps real
  # null dereferences, so that one UBSan check is left out.
  set(_velmora_san -fsanitize=address,undefined -fno-sanitize=null -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  # GCC 12 reports false maybe-uninitialized warnings under the sanitizers.
  target_compile_options(velmora_options INTERFACE ${_velmora_san} -Wno-maybe-uninitialized)
  target_link_options(velmora_options INTERFACE ${_velmora_san})
endif()
if(VELMORA_WINDOWS_LANE)
  # Static binaries: Wine has no MinGW runtime DLLs on its path.
  target_link_options(velmora_options INTERFACE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(velmora_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
