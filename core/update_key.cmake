# The update signing key's public modulus. The default belongs to a
# development key pair whose private half was never kept; a publisher builds
# with the modulus of the key its server signs with.
set(VELMORA_UPDATE_KEY
  "a36b869adb023157a684b54311711f0d2ae7c65fe076c82c89773d9ad03aef9f3b428ea9075f7efa3891da7d5e17985f5b0e379c666fea507a5ebbd2ef072c300ca7683bdd58bb72f18cb6d010faf2e52641c1c8c5379a1ea99dd84c5463e0f9ddaa9eff866a3086c230b5fa91271ff6e8b919b9fdd2de555f25c47af7bc087e8810988faabb4ad10ca15606adae2bc3387d06aa8fb72a2615b56aa789cee2a29b3c8f563804431214d1f9e3d89126f4aa35603febddacac38a7d4211ff10da45cb415df4a0e1cf30fbb9d38fb17e733e418528a51d3bf3ec79d4f9a1e74b9fa5ac153e00256d109538f277a2fcdb7cc108248ad76ceddaba9729472121502ba6bb80215ca30620443af3ba06f7c8bf64969fd81c0811c69ce09aa63daa7c8f651bd1baf61b2800f8ee09f98b598a076d5f990c19381627039306dd47e6ec9131c07003fdd6031893ca729ccbdf5c3d862f601235b0d35aec3bd4ad09b97d4bf8a97cce852ae4f520d5c71b86bdc6c3d4d806df2169f206ca3e9bef1046ff39b"
  CACHE STRING "RSA-3072 public modulus (768 hex digits) that update manifests must be signed with")
string(LENGTH "${VELMORA_UPDATE_KEY}" _velmora_key_length)
if(NOT _velmora_key_length EQUAL 768 OR NOT VELMORA_UPDATE_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VELMORA_UPDATE_KEY must be 768 hexadecimal digits")
endif()
if(NOT VELMORA_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VELMORA_BUILD_NUMBER must be a decimal number")
endif()

velmora_module(NAME update_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_key.cpp LIBS Qt6::Core)
target_compile_definitions(vm_update_key PRIVATE
  VELMORA_UPDATE_KEY="${VELMORA_UPDATE_KEY}" VELMORA_BUILD_NUMBER=${VELMORA_BUILD_NUMBER})
