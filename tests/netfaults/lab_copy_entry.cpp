// The child entry of the lab's copies: one headless Velmora whose ICE
// gathers on its namespace's own address.
#include "tests/support/copies.h"

VELMORA_TEST_CHILD(velmora_lab_copy) {
    return velmora::test::runCopy(args);
}
