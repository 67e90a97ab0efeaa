#include "ui/history_model.h"

#include "base/async.h"
#include "base/errors.h"
#include "core/app_controller.h"
#include "ui/formatting.h"

namespace velmora::ui {

HistoryModel::HistoryModel(QObject* parent) : QAbstractListModel(parent) {}

QObject* HistoryModel::controllerObject() const {
    return _controller;
}

void HistoryModel::setController(QObject* controller) {
    _controller = qobject_cast<AppController*>(controller);
    emit stateChanged();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= _entries.size())
        return {};
    const HistoryEntry& entry = _entries[index.row()];
    if (role == TitleRole || role == Qt::DisplayRole)
        return historyTitle(entry);
    if (role == SubtitleRole)
        return historySubtitle(entry);
    return {};
}

QHash<int, QByteArray> HistoryModel::roleNames() const {
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

void HistoryModel::load() {
    if (_state != State::Idle || !_controller)
        return;
    _state = State::Waiting;
    emit stateChanged();
    spawn(_load(), QStringLiteral("Historique"));
}

QCoro::Task<> HistoryModel::_load() {
    const Alive alive(this);
    QList<HistoryEntry> entries;
    QString error;
    try {
        entries = co_await _controller->history();
    } catch (const AppException& e) {
        error = e.message();
    } catch (...) {
        logFailure(QStringLiteral("Historique"), std::current_exception());
        error = describeError(QStringLiteral("internal"));
    }
    if (!alive)
        co_return;
    if (!error.isEmpty()) {
        _error = error;
        _state = State::Failed;
    } else {
        beginResetModel();
        _entries = entries;
        endResetModel();
        _state = entries.isEmpty() ? State::Empty : State::Rows;
    }
    emit stateChanged();
}

} // namespace velmora::ui
