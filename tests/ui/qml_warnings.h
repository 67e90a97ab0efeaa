#pragma once

// Collects what the QML engine warns about the application's own files
// (a binding on a missing property, a type error): such a warning is a bug
// that only shows at run time.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velmora::test {

class QmlWarnings {
public:
    QmlWarnings();
    ~QmlWarnings();
    QmlWarnings(const QmlWarnings&) = delete;
    QmlWarnings& operator=(const QmlWarnings&) = delete;

    QStringList take();

private:
    QtMessageHandler _previous;
};

} // namespace velmora::test
