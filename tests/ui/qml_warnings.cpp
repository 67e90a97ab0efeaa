/*
 * Hooks Qt's process-wide message handler to keep non-debug messages that name a qrc:/Velmora/
 * path, and passes each message on to the handler installed before. The list and that handler are
 * file-wide, so only one QmlWarnings may live at a time. take() returns the list and leaves it
 * empty.
 */
#include "tests/ui/qml_warnings.h"

namespace velmora::test {

namespace {
QStringList* collected = nullptr;
QtMessageHandler previous = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (collected && type >= QtWarningMsg && message.contains(QLatin1String("qrc:/Velmora/")))
        *collected << message;
    if (previous)
        previous(type, context, message);
}
} // namespace

QmlWarnings::QmlWarnings() {
    collected = new QStringList;
    _previous = qInstallMessageHandler(record);
    previous = _previous;
}

QmlWarnings::~QmlWarnings() {
    qInstallMessageHandler(_previous);
    delete collected;
    collected = nullptr;
}

QStringList QmlWarnings::take() {
    return std::exchange(*collected, {});
}

} // namespace velmora::test
