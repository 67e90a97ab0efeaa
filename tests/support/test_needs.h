#pragma once

#include <string>

namespace velmora::test {

// What a test executable asks the shared test main to start before the
// application object exists. Declared by velmora_add_test(... NEEDS ...).
bool declareNeeds(const char* commaSeparated);
bool needs(const std::string& what);
// Sets an environment variable before main (velmora_add_test ENV), unless already set.
void declareEnvironment(const char* key, const char* value);

} // namespace velmora::test
