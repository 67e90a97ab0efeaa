#pragma once

#include "server/config.h"

namespace velmora::server {

// Signs and publishes an update into the data folder; throws std::runtime_error with a French message.
void publishUpdate(const Publish& publish);

} // namespace velmora::server
