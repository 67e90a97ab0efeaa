#pragma once

// The account dialog's state besides its three fields: the mode, whether
// the second-step code field shows, the busy flag and the error text.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>

namespace velmora {
class AppController;
}

namespace velmora::ui {

class AccountForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY changed)
    Q_PROPERTY(bool createMode READ createMode NOTIFY changed)
    Q_PROPERTY(bool codeShown READ codeShown NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    explicit AccountForm(QObject* parent = nullptr);

    QObject* controllerObject() const;
    void setController(QObject* controller);
    bool createMode() const { return _createMode; }
    bool codeShown() const { return _codeShown; }
    bool busy() const { return _busy; }
    const QString& errorText() const { return _error; }

    // Sign-in ↔ creation; hides the code field and clears the error.
    Q_INVOKABLE void switchMode();
    // Answers true when the dialog should close (signed in). While a request
    // runs, a second submit does nothing and answers false.
    Q_INVOKABLE QCoro::QmlTask submit(const QString& email, const QString& password, const QString& code);

signals:
    void changed();

private:
    QCoro::Task<bool> _submit(QString email, QString password, QString code);

    QPointer<AppController> _controller;
    bool _createMode = false;
    bool _codeShown = false;
    bool _busy = false;
    QString _error;
};

} // namespace velmora::ui
