/*
 * Parses comma-separated lists into one process-wide set that needs() looks up, and presets
 * environment variables without replacing existing ones.
 */
#include "tests/support/test_needs.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace velmora::test {

static std::set<std::string>& declared() {
    // Built on the first call, so declarations made during static initialisation already find it.
    static std::set<std::string> items;
    return items;
}

bool declareNeeds(const char* commaSeparated) {
    std::stringstream in(commaSeparated);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            declared().insert(item);
    return true;
}

bool needs(const std::string& what) {
    return declared().count(what) != 0;
}

void declareEnvironment(const char* key, const char* value) {
    setenv(key, value, 0);
}

} // namespace velmora::test
