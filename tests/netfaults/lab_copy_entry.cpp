// The child entry of the lab's copies: one headless Velmora whose ICE
// gathers on its namespace's own address.
#include "runner/linux/demo/instance.h"
#include "tests/support/processes.h"

#include <QUrl>

VELMORA_TEST_CHILD(velmora_lab_copy) {
    velmora::demo::InstanceConfig config;
    config.socketName = QString::fromStdString(args.at(0));
    config.server = QUrl(QString::fromStdString(args.at(1)));
    config.name = QString::fromStdString(args.at(2));
    config.autoAccept = args.at(3) == "1";
    config.iceAddresses = {QString::fromStdString(args.at(4))};
    config.lockSeam = true;
    return velmora::demo::runInstance(config);
}
