#pragma once

// The publisher's RSA public key that update manifests must be signed with.

#include <QString>

namespace velmora {

// The 3072-bit modulus as 768 hexadecimal digits (exponent 65537), fixed at
// build time with the CMake setting VELMORA_UPDATE_KEY.
QString updateKey();

// The build number of the running program, compared with the published one.
int runningBuild();

} // namespace velmora
