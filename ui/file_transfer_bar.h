#pragma once

// The rows of the file transfer bar under the remote screen: the file being
// sent, then the file being received, each with its progress.

#include "session/file_transfer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

// The row's name: an outgoing file is followed by " (encore N)" when N ≥ 1 files wait behind it.
QString transferRowName(const TransferProgress& progress, int queued);
// The whole percentage, rounded down, reaching 100 only when every byte is
// accounted for; none while the size is unknown.
std::optional<int> transferPercent(const TransferProgress& progress);

class FileTransferRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* transfers READ transfersObject WRITE setTransfers NOTIFY transfersChanged)
    // Each row as a map of incoming, name, known (the size is), fraction
    // (0..1) and percent ("42 %"); an empty map for no row. The bar keeps
    // one item per row, so a redraw never takes a button from under the pointer.
    Q_PROPERTY(QVariantMap outgoing READ outgoing NOTIFY changed)
    Q_PROPERTY(QVariantMap incoming READ incoming NOTIFY changed)
    // The rows shown, top to bottom.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    explicit FileTransferRows(QObject* parent = nullptr);

    QObject* transfersObject() const { return _transfers; }
    void setTransfers(QObject* transfers);
    QVariantMap outgoing() const;
    QVariantMap incoming() const;
    QVariantList rows() const;

    // Cancels the row's transfer, if it is still the one shown.
    Q_INVOKABLE void cancel(bool incoming);

signals:
    void transfersChanged();
    void changed();

private:
    QVariantMap _row(const std::optional<TransferProgress>& progress) const;

    QPointer<FileTransfers> _transfers;
};

} // namespace velmora::ui
