// velmora_deverrouillage: installs, removes and runs the unlock service, and
// types on the secure desktop when the service starts it with --saisir.
#include "deverrouillage/service.h"

int main() {
    return velmora::deverrouillage::runCommandLine();
}
