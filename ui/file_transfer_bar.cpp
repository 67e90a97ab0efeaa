#include "ui/file_transfer_bar.h"

#include <algorithm>

namespace velmora::ui {

QString transferRowName(const TransferProgress& progress, int queued) {
    if (progress.incoming || queued < 1)
        return progress.name;
    return progress.name + QStringLiteral(" (encore ") + QString::number(queued) + QLatin1Char(')');
}

std::optional<int> transferPercent(const TransferProgress& progress) {
    if (!progress.size || *progress.size < 1)
        return std::nullopt;
    // In whole bytes: a double's 0.29 × 100 would round down to 28.
    const qint64 done = std::clamp<qint64>(progress.transferred, 0, *progress.size);
    return static_cast<int>(done * 100 / *progress.size);
}

FileTransferRows::FileTransferRows(QObject* parent) : QObject(parent) {}

void FileTransferRows::setTransfers(QObject* object) {
    auto* transfers = qobject_cast<FileTransfers*>(object);
    if (transfers == _transfers)
        return;
    if (_transfers)
        disconnect(_transfers, nullptr, this, nullptr);
    _transfers = transfers;
    if (_transfers)
        connect(_transfers, &FileTransfers::changed, this, &FileTransferRows::changed);
    emit transfersChanged();
    emit changed();
}

QVariantMap FileTransferRows::_row(const std::optional<TransferProgress>& progress) const {
    if (!_transfers || !progress)
        return {};
    const std::optional<int> percent = transferPercent(*progress);
    return {{QStringLiteral("incoming"), progress->incoming},
            {QStringLiteral("name"), transferRowName(*progress, _transfers->pendingCount())},
            {QStringLiteral("known"), percent.has_value()},
            {QStringLiteral("fraction"), progress->fraction().value_or(0.0)},
            {QStringLiteral("percent"), percent ? QString::number(*percent) + QStringLiteral(" %") : QString()}};
}

QVariantMap FileTransferRows::outgoing() const {
    return _transfers ? _row(_transfers->outgoing()) : QVariantMap();
}

QVariantMap FileTransferRows::incoming() const {
    return _transfers ? _row(_transfers->incoming()) : QVariantMap();
}

QVariantList FileTransferRows::rows() const {
    QVariantList rows;
    for (const QVariantMap& row : {outgoing(), incoming()})
        if (!row.isEmpty())
            rows << row;
    return rows;
}

void FileTransferRows::cancel(bool incoming) {
    if (!_transfers)
        return;
    const std::optional<TransferProgress>& progress = incoming ? _transfers->incoming() : _transfers->outgoing();
    if (progress)
        _transfers->cancel(*progress);
}

} // namespace velmora::ui
